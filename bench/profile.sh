#!/usr/bin/env bash
# Profiles the server under one of the benchmark's workloads with perf, on loopback inside a
# network namespace of its own, and prints where the time goes.
#
#   bench/profile.sh small|large|post|css|image|deletes [SECONDS]
#
# Builds a RelWithDebInfo binary with frame pointers into build/profile; leaves the recording in
# build/profile/WORKLOAD.perf.data (perf report -i ... --no-children for more).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/profile"
workload=${1:?usage: bench/profile.sh small|large|post|css|image|deletes [SECONDS]}
seconds=${2:-10}
port=1337

if [ -z "${CONTACTS_PROFILE_IN_NS:-}" ]; then
  command -v perf >/dev/null || { echo "perf is missing (Debian: linux-perf)" >&2; exit 1; }
  command -v wrk >/dev/null || { echo "wrk is missing: run scripts/bench.sh once" >&2; exit 1; }
  cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCONTACTS_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS=-fno-omit-frame-pointer >/dev/null
  cmake --build "$build" --target contacts >/dev/null
  g++ -std=c++20 -O2 -o "$build/client_tool" "$root/bench/client_tool.cpp"
  export CONTACTS_PROFILE_IN_NS=1
  unshare_flags=-n
  [ "$(id -u)" -eq 0 ] || unshare_flags=-rn
  exec timeout -k 10 $((seconds + 120)) unshare "$unshare_flags" -- bash "$0" "$@"
fi

ip link set lo up
ulimit -n "$(ulimit -Hn)"
ncpu=$(nproc)
half=$((ncpu / 2))
server_cpus="0-$((half - 1))"
wrk_cpus="$half-$((ncpu - 1))"
[ "$ncpu" -ge 4 ] || { server_cpus="0-$((ncpu - 1))"; wrk_cpus=$server_cpus; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/contacts-profile.XXXXXX")"
server_pid=""
helper_pid=""
cleanup() {
  [ -z "$helper_pid" ] || kill "$helper_pid" 2>/dev/null || true
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

cp -r "$root/views" "$root/css" "$root/images" "$scratch/"
head -c 20480 /dev/zero | tr '\0' 'a' >"$scratch/css/bench.css"
head -c 1048576 /dev/urandom >"$scratch/images/bench.jpg"
(cd "$scratch" && exec taskset -c "$server_cpus" "$build/contacts" >>"$scratch/contacts.log" \
  2>>"$scratch/contacts.err") &
server_pid=$!
for _ in $(seq 100); do
  "$build/client_tool" fetch "$port" / >/dev/null 2>&1 && break
  sleep 0.1
done

url="http://127.0.0.1:$port/"
script=()
case "$workload" in
  small) ;;
  large) "$build/client_tool" add "$port" 998 profile >/dev/null ;;
  post) url="http://127.0.0.1:$port/contacts"; script=(-s "$root/bench/post.lua") ;;
  css) url="http://127.0.0.1:$port/css/bench.css" ;;
  image) url="http://127.0.0.1:$port/images/bench.jpg" ;;
  deletes)
    mkfifo "$scratch/ctl"
    "$build/client_tool" delete "$port" 1000 1000000 $((seconds + 30)) <"$scratch/ctl" \
      >"$scratch/deletes.out" &
    helper_pid=$!
    exec 7>"$scratch/ctl"
    ;;
  *) echo "unknown workload $workload" >&2; exit 2 ;;
esac

taskset -c "$wrk_cpus" wrk -t 8 -c 256 -d "${seconds}s" --latency "${script[@]}" "$url" \
  >"$scratch/wrk.out" 2>&1 &
wrk_pid=$!
sleep 1
perf record -q -g -p "$server_pid" -o "$build/$workload.perf.data" -- sleep $((seconds - 2)) \
  2>/dev/null || true
wait "$wrk_pid" || true
grep -E 'Requests/sec|Transfer/sec|^ +(50|99)%' "$scratch/wrk.out"
echo "server threads: $(find "/proc/$server_pid/task" -mindepth 1 -maxdepth 1 | wc -l)"
perf report -i "$build/$workload.perf.data" --no-children --stdio --percent-limit 1 \
  -g none --sort dso,symbol 2>/dev/null | grep -E "^ +[0-9]" | cut -c1-110 | head -40
