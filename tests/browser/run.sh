#!/usr/bin/env bash
# Runs the browser test against a built binary, inside a network namespace of its own so that
# port 1337 is free and nothing leaves loopback:  tests/browser/run.sh build/test/contacts
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
[ $# -eq 1 ] || { echo "usage: $0 path/to/contacts" >&2; exit 2; }
binary="$(realpath "$1")"
if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "playwright-core is not installed: run  npm ci --prefix tests/browser" >&2
  exit 1
fi
command -v chromium >/dev/null || { echo "chromium is not installed (Debian package chromium)" >&2; exit 1; }
export CONTACTS_BINARY="$binary" CONTACTS_SOURCE_DIR="$root"
export CONTACTS_VECTORS_DIR="${CONTACTS_VECTORS_DIR:-$root/../shared/vectors}"
if [ "$(id -u)" -eq 0 ]; then ns=(unshare --net); else ns=(unshare --user --map-root-user --net); fi
exec "${ns[@]}" bash -c 'ip link set lo up && exec node --test --test-reporter=spec "$0"' "$here/contacts.test.mjs"
