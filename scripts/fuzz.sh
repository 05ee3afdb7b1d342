#!/usr/bin/env bash
# A longer fuzz run: builds every fuzz target with clang and libFuzzer (ASan+UBSan) and fuzzes
# each for SECONDS (default 300), all in parallel. New inputs are kept in build/fuzz/corpus/,
# findings in build/fuzz/findings/; the exit status is non-zero when any target found one.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g.  scripts/fuzz.sh 600 http_head chunked
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
seconds="${1:-300}"
shift || true
build="$root/build/fuzz"
CXX=clang++-16 cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCONTACTS_BUILD_TESTS=OFF -DCONTACTS_BUILD_FUZZERS=ON -DCONTACTS_SANITIZE=ON >/dev/null
cmake --build "$build" --target fuzzers
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$root"/fuzz/*_fuzz.cpp; do n="$(basename "$f" _fuzz.cpp)"; targets+=("$n"); done
fi
mkdir -p "$build/findings"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  dict=()
  case "$t" in
    template|escape) dict=(-dict="$root/fuzz/dicts/html.dict") ;;
    *) dict=(-dict="$root/fuzz/dicts/http.dict") ;;
  esac
  extra=()
  case "$t" in
    http_head) [ -d "$root/../shared/vectors/http/h2o-http1-corpus" ] && extra=("$root/../shared/vectors/http/h2o-http1-corpus") ;;
    escape) [ -d "$root/../shared/vectors/xss" ] && extra=("$root/../shared/vectors/xss") ;;
  esac
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 "${dict[@]}" \
    -artifact_prefix="$build/findings/$t-" "$build/corpus/$t" "$root/fuzz/corpus/$t" "${extra[@]}" \
    >"$build/findings/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${targets[$i]}: no finding"
  else
    echo "${targets[$i]}: FINDING, see $build/findings/${targets[$i]}.log" >&2
    status=1
  fi
done
exit $status
