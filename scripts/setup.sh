#!/usr/bin/env bash
# Installs what building and testing need, when any of it is missing: Debian packages, and the
# browser test's npm packages (pinned by its package-lock.json).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
packages=(g++ cmake ninja-build libasio-dev libgtest-dev libgmock-dev nlohmann-json3-dev
          libbenchmark-dev clang-16 libclang-rt-16-dev chromium iproute2 "$@")
command -v node >/dev/null || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
[ -d "$root/tests/browser/node_modules/playwright-core" ] ||
  npm ci --prefix "$root/tests/browser" --no-audit --no-fund --loglevel=error
