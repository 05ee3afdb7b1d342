#!/usr/bin/env bash
# Builds the server in release mode and runs it from the repository root on port 1337.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -G Ninja -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DCONTACTS_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target contacts
cd "$root"
exec "$root/build/release/contacts"
