#!/usr/bin/env bash
# Builds everything and runs every test: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (unit, end-to-end, load, browser, fuzz corpus replays), the
# concurrency-heavy suites again under ThreadSanitizer, and each fuzz target briefly with libFuzzer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
jobs="$(nproc)"

build="$root/build/test"
cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONTACTS_SANITIZE=ON \
  -DCONTACTS_BUILD_FUZZERS=ON -DCONTACTS_BROWSER_TEST=ON >/dev/null
cmake --build "$build"
(cd "$build" && ctest -j"$jobs" --output-on-failure --timeout 600)

tsan="$root/build/tsan"
cmake -G Ninja -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONTACTS_TSAN=ON >/dev/null
cmake --build "$tsan" --target contacts http_tests web_tests tmpl_tests e2e_tests load_tests
(cd "$tsan" && TSAN_OPTIONS=halt_on_error=1 ctest -j"$jobs" --output-on-failure --timeout 600 \
  -L '^(http|web|tmpl|e2e|load)$')

fuzz="$root/build/fuzz"
CXX=clang++-16 cmake -G Ninja -S "$root" -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCONTACTS_BUILD_TESTS=OFF -DCONTACTS_BUILD_FUZZERS=ON -DCONTACTS_SANITIZE=ON \
  -DCONTACTS_FUZZ_SECONDS=20 >/dev/null
cmake --build "$fuzz" --target fuzzers
ctest --test-dir "$fuzz/fuzz" -j"$jobs" --output-on-failure --timeout 120
