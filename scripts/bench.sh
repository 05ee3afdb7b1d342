#!/usr/bin/env bash
# Benchmarks the server beside nginx on loopback, inside a network namespace of its own: builds a
# release binary, serves the same bytes from both, drives both with wrk and prints medians and ratios.
#
#   ./scripts/bench.sh
#
# Settings (environment): BENCH_SECONDS per run (5), BENCH_REPS repetitions (3), BENCH_CONNS (256),
# BENCH_THREADS wrk threads (8), BENCH_IDLE idle connections (10000), BENCH_DELETES (1000),
# BENCH_CONTACTS for the large page (1000), BENCH_SERVER_CPUS / BENCH_WRK_CPUS (taskset lists;
# default: the first half of the allowed cores for the servers, the rest for wrk), BENCH_KEEP=1
# keeps the scratch directory, BENCH_MAX_SECONDS bounds the whole run (1500), BENCH_SERVER_BIN
# runs another build of the server (a profiling build, say) in place of the release one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"

: "${BENCH_SECONDS:=5}" "${BENCH_REPS:=3}" "${BENCH_CONNS:=256}" "${BENCH_THREADS:=8}"
: "${BENCH_IDLE:=10000}" "${BENCH_DELETES:=1000}" "${BENCH_CONTACTS:=1000}"
: "${BENCH_MAX_SECONDS:=1500}" "${BENCH_KEEP:=0}"
port=1337
nginx_port=8080

say() { printf '%s\n' "$*"; }
note() { printf '  .. %s\n' "$*" >&2; }

# ---------------------------------------------------------------------------------------------
# Outside the namespace: install, build, then run the rest in a network namespace of its own.
if [ -z "${CONTACTS_BENCH_IN_NS:-}" ]; then
  "$root/scripts/setup.sh"
  missing=()
  for p in nginx wrk; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    # Installing nginx would start it as a system service; keep that from happening when nothing
    # on this machine already decides it, and take the guard away again afterwards.
    guard=""
    if [ ! -e /usr/sbin/policy-rc.d ]; then
      guard=/usr/sbin/policy-rc.d
      printf '#!/bin/sh\nexit 101\n' | $sudo tee "$guard" >/dev/null
      $sudo chmod 755 "$guard"
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null ||
      { [ -z "$guard" ] || $sudo rm -f "$guard"; exit 1; }
    [ -z "$guard" ] || $sudo rm -f "$guard"
  fi
  cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCONTACTS_BUILD_TESTS=OFF \
    >/dev/null
  cmake --build "$build" --target contacts
  g++ -std=c++20 -O2 -Wall -Wextra -o "$build/client_tool" "$root/bench/client_tool.cpp"
  export CONTACTS_BENCH_IN_NS=1
  if [ "$(id -u)" -eq 0 ]; then
    exec timeout -k 10 "$BENCH_MAX_SECONDS" unshare -n -- bash "$0" "$@"
  else
    exec timeout -k 10 "$BENCH_MAX_SECONDS" unshare -rn -- bash "$0" "$@"
  fi
fi

# ---------------------------------------------------------------------------------------------
# Inside the namespace: only the loopback device exists.
ip link set lo up
ulimit -n "$(ulimit -Hn)"
nofile="$(ulimit -n)"
if [ "$nofile" -lt $((BENCH_IDLE + 256)) ]; then
  note "open-file limit $nofile: holding $((nofile - 256)) idle connections instead of $BENCH_IDLE"
  BENCH_IDLE=$((nofile - 256))
fi
tool="$build/client_tool"
bin="${BENCH_SERVER_BIN:-$build/contacts}"
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
wrk_bin="$(command -v wrk)"
clk_tck="$(getconf CLK_TCK)"

# Split the allowed cores: servers on one set, wrk and the helper clients on the other.
expand_cpus() {
  local list=() parts=() part a b i
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then
      a=${part%-*}; b=${part#*-}
      for ((i = a; i <= b; i++)); do list+=("$i"); done
    else
      list+=("$part")
    fi
  done
  echo "${list[@]}"
}
count_cpus() { expand_cpus "$1" | wc -w; }
allowed="$(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status)"
read -ra cpus <<<"$(expand_cpus "$allowed")"
ncpu=${#cpus[@]}
if [ -z "${BENCH_SERVER_CPUS:-}" ] || [ -z "${BENCH_WRK_CPUS:-}" ]; then
  if [ "$ncpu" -lt 4 ]; then
    BENCH_SERVER_CPUS="$allowed"
    BENCH_WRK_CPUS="$allowed"
  else
    half=$((ncpu / 2))
    BENCH_SERVER_CPUS="$(IFS=,; echo "${cpus[*]:0:half}")"
    BENCH_WRK_CPUS="$(IFS=,; echo "${cpus[*]:half}")"
  fi
fi
server_ncpu=$(count_cpus "$BENCH_SERVER_CPUS")
wrk_ncpu=$(count_cpus "$BENCH_WRK_CPUS")

scratch="$(mktemp -d "${TMPDIR:-/tmp}/contacts-bench.XXXXXX")"
chmod 755 "$scratch"
results="$scratch/results.tsv"
: >"$results"
server_pid=""
nginx_pid=""
helper_pid=""

stop_pid() {
  local pid=$1 sig=${2:-TERM}
  [ -n "$pid" ] || return 0
  kill -"$sig" "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop_pid "$helper_pid"
  stop_pid "$server_pid"
  stop_pid "$nginx_pid" QUIT
  if [ "$BENCH_KEEP" = 1 ]; then
    note "scratch directory kept: $scratch"
  else
    rm -rf "$scratch"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The same run-time data for both servers; a 20 KiB stylesheet and a 1 MiB image besides.
cp -r "$root/views" "$root/css" "$root/images" "$scratch/"
mkdir -p "$scratch/nginx-tmp"
for i in $(seq 0 299); do
  printf '.contact-%05d { margin: 0 0 0.5rem; padding: 0.25rem 0.5rem; color: #2a2a2a; }\n' "$i"
done >"$scratch/css/bench.css"
truncate -s 20480 "$scratch/css/bench.css"
head -c 1048576 /dev/urandom >"$scratch/images/bench.jpg"

user_line="user nobody nogroup;"
# Under `unshare -r` only our own user exists, so nginx's workers stay as that user.
if ! awk '$1 == 0 && $2 == 0 {found=1} END {exit !found}' /proc/self/uid_map; then
  user_line="user root root;"
fi
sed -e "s|@USER@|$user_line|" -e "s|@WORKERS@|$server_ncpu|" -e "s|@NOFILE@|$nofile|" \
  -e "s|@CONNECTIONS@|$((nofile - 100))|" -e "s|@SCRATCH@|$scratch|g" -e "s|@ROOT@|$scratch|" \
  -e "s|@PORT@|$nginx_port|" "$root/bench/nginx.conf.in" >"$scratch/nginx.conf"

# ---------------------------------------------------------------------------------------------
# Servers.

wait_for_port() {
  local p=$1 path=$2
  for _ in $(seq 100); do
    "$tool" fetch "$p" "$path" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  say "server on port $p did not answer GET $path" >&2
  return 1
}

# Our server writes its log lines to a regular file, as a user would redirect it; the file is
# opened for appending so that it can be emptied between runs.
start_server() {
  stop_pid "$server_pid"
  : >"$scratch/contacts.log"
  (cd "$scratch" && exec taskset -c "$BENCH_SERVER_CPUS" "$bin" >>"$scratch/contacts.log" \
    2>>"$scratch/contacts.err") &
  server_pid=$!
  wait_for_port "$port" / || { tail -5 "$scratch/contacts.err" >&2; exit 1; }
}

start_nginx() {
  taskset -c "$BENCH_SERVER_CPUS" "$nginx_bin" -p "$scratch" -c "$scratch/nginx.conf" \
    -e "$scratch/nginx-error.log" 2>>"$scratch/nginx.stderr" &
  nginx_pid=$!
  wait_for_port "$nginx_port" /css/index.css ||
    { tail -5 "$scratch/nginx-error.log" "$scratch/nginx.stderr" >&2; exit 1; }
}

empty_logs() {
  : >"$scratch/contacts.log"
  : >"$scratch/nginx-access.log"
}

# Every process's stat line; processes that end meanwhile are simply missing.
all_stats() { cat /proc/[0-9]*/stat 2>/dev/null || true; }
# A process and its direct children (nginx's workers).
tree_pids() {
  all_stats |
    awk -v p="$1" '{ pid = $1; sub(/^.*\) /, ""); if (pid == p || $2 == p) print pid }'
}
# Their processor time in clock ticks.
tree_ticks() {
  all_stats |
    awk -v p="$1" '{ pid = $1; sub(/^.*\) /, ""); if (pid == p || $2 == p) t += $12 + $13 }
                   END { print t + 0 }'
}
# Their resident memory in KiB.
tree_rss_kib() {
  local total=0 pid rss
  for pid in $(tree_pids "$1"); do
    rss="$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)"
    total=$((total + ${rss:-0}))
  done
  echo "$total"
}

# ---------------------------------------------------------------------------------------------
# One wrk run: appends a row to the results and prints it.
#   run_wrk WORKLOAD SERVER PID URL REP [wrk script [script args...]]
to_seconds() { awk '{ split($0, a, "m"); sub("s", "", a[2]); printf "%.3f", a[1] * 60 + a[2] }' <<<"$1"; }

run_wrk() {
  local workload=$1 server=$2 pid=$3 url=$4 rep=$5 script=${6:-$root/bench/report.lua}
  shift 5; [ $# -gt 0 ] && shift
  local out="$scratch/wrk.out" times_file="$scratch/wrk.times" before after
  before=$(tree_ticks "$pid")
  (
    timeout $((BENCH_SECONDS + 30)) taskset -c "$BENCH_WRK_CPUS" "$wrk_bin" -t "$BENCH_THREADS" \
      -c "$BENCH_CONNS" -d "${BENCH_SECONDS}s" --timeout 10s --latency -s "$script" "$url" \
      ${1:+--} "$@" >"$out" 2>&1 || true
    times >"$times_file"
  )
  after=$(tree_ticks "$pid")
  local line
  line="$(grep '^RESULT' "$out" || true)"
  if [ -z "$line" ]; then
    say "wrk gave no result for $workload/$server:" >&2
    cat "$out" >&2
    empty_logs
    return 1
  fi
  local child user sys
  child="$(sed -n 2p "$times_file")"
  user=$(to_seconds "${child%% *}")
  sys=$(to_seconds "${child##* }")
  awk -v line="$line" -v w="$workload" -v s="$server" -v rep="$rep" -v u="$user" -v sy="$sys" \
    -v wn="$wrk_ncpu" -v dt=$((after - before)) -v hz="$clk_tck" '
    BEGIN {
      n = split(line, f, " ")
      for (i = 2; i <= n; i++) { split(f[i], kv, "="); v[kv[1]] = kv[2] }
      secs = v["duration_us"] / 1e6
      rps = v["requests"] / secs
      mbps = v["bytes"] / secs / 1e6
      errs = v["connect"] + v["read"] + v["write"] + v["timeout"]
      wrkcpu = 100 * (u + sy) / (secs * wn)
      srv = dt / hz / secs
      printf "%s\t%s\t%d\t%.1f\t%.1f\t%.3f\t%.3f\t%.0f\t%.2f\t%d\t%d\n", w, s, rep, rps, mbps,
        v["p50_us"] / 1000, v["p99_us"] / 1000, wrkcpu, srv, errs, v["status"]
    }' >>"$results"
  tail -1 "$results" | awk -F'\t' '{
    printf "  run %-10s %-14s #%d  %10.1f req/s %9.1f MB/s  p50 %7.3f ms  p99 %7.3f ms  wrk cpu %3d%%  server %5.2f cores%s\n",
      $1, $2, $3, $4, $5, $6, $7, $8, $9, ($10 + $11 > 0 ? sprintf("  errors %d, status>=400 %d", $10, $11) : "") }'
  empty_logs
}

# A short run that is not recorded, so that both servers meet the workload warmed up.
warm() {
  local url=$1
  timeout 30 taskset -c "$BENCH_WRK_CPUS" "$wrk_bin" -t "$BENCH_THREADS" -c "$BENCH_CONNS" -d 1s \
    "$url" >/dev/null 2>&1 || true
  empty_logs
}

# Interleaved repetitions of one workload on both servers; the first server alternates.
compare() {
  local workload=$1 ours=$2 theirs=$3
  warm "$ours"
  warm "$theirs"
  for ((rep = 1; rep <= BENCH_REPS; rep++)); do
    if ((rep % 2)); then
      run_wrk "$workload" contacts "$server_pid" "$ours" "$rep"
      run_wrk "$workload" nginx "$nginx_pid" "$theirs" "$rep"
    else
      run_wrk "$workload" nginx "$nginx_pid" "$theirs" "$rep"
      run_wrk "$workload" contacts "$server_pid" "$ours" "$rep"
    fi
  done
}

# Starts a helper client with its standard input on a pipe that we hold; it runs until we close
# the pipe (or its own time limit passes). Waits for its "ready" line.
start_helper() {
  local out=$1; shift
  rm -f "$scratch/helper.ctl"
  mkfifo "$scratch/helper.ctl"
  taskset -c "$BENCH_WRK_CPUS" "$tool" "$@" <"$scratch/helper.ctl" >"$out" 2>&1 &
  helper_pid=$!
  exec 7>"$scratch/helper.ctl"
  for _ in $(seq 1200); do
    grep -q '^ready' "$out" && return 0
    kill -0 "$helper_pid" 2>/dev/null || break
    sleep 0.05
  done
  say "helper client did not get ready:" >&2
  cat "$out" >&2
  return 1
}
stop_helper() {
  exec 7>&-
  wait "$helper_pid" 2>/dev/null || true
  helper_pid=""
}

median() {
  sort -n | awk '{ a[NR] = $1 }
    END { if (NR == 0) print "nan"; else if (NR % 2) print a[(NR + 1) / 2];
          else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
# med WORKLOAD SERVER COLUMN (4 req/s, 5 MB/s, 6 p50, 7 p99, 8 wrk cpu, 9 server cores)
med() { awk -F'\t' -v w="$1" -v s="$2" -v c="$3" '$1 == w && $2 == s { print $c }' "$results" | median; }
# ratio A B [DECIMALS]: 2 decimals unless told otherwise.
ratio() {
  awk -v a="$1" -v b="$2" -v d="${3:-2}" \
    'BEGIN { if (b + 0 == 0) print "nan"; else printf("%." d "f", a / b) }'
}
# The ratio of two servers' medians in one column: vs WORKLOAD SERVER_A SERVER_B COLUMN [DECIMALS]
vs() { ratio "$(med "$1" "$2" "$4")" "$(med "$1" "$3" "$4")" "${5:-2}"; }

# ---------------------------------------------------------------------------------------------
say "contacts benchmark: $ncpu cores allowed; servers on cpus $BENCH_SERVER_CPUS ($server_ncpu)," \
  "wrk and helpers on cpus $BENCH_WRK_CPUS ($wrk_ncpu)"
say "wrk $BENCH_THREADS threads, $BENCH_CONNS keep-alive connections, ${BENCH_SECONDS}s per run," \
  "$BENCH_REPS interleaved repetitions; nginx $("$nginx_bin" -v 2>&1 | sed 's|.*/||'), $server_ncpu workers," \
  "access log on; our log lines go to a regular file ($scratch/contacts.log), emptied between runs"

say "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)" \
  "(other work on the machine skews every figure)"

start_nginx
start_server
"$tool" fetch "$port" / >"$scratch/page-small.html"
"$tool" fetch "$nginx_port" /page-small.html | cmp -s - "$scratch/page-small.html" ||
  { say "nginx does not serve the same small page" >&2; exit 1; }
say "GET / small page: $(stat -c %s "$scratch/page-small.html") bytes"

say "== GET / with the two seed contacts"
compare small "http://127.0.0.1:$port/" "http://127.0.0.1:$nginx_port/page-small.html"

say "== GET / while $BENCH_DELETES DELETEs wait (ids that do not exist: each waits, then 404)"
warm "http://127.0.0.1:$port/"
for ((rep = 1; rep <= BENCH_REPS; rep++)); do
  for phase in $( ((rep % 2)) && echo "alone waiting" || echo "waiting alone"); do
    if [ "$phase" = waiting ]; then
      start_helper "$scratch/deletes.out" delete "$port" "$BENCH_DELETES" 1000000 \
        $((BENCH_SECONDS + 60))
      run_wrk deletes "with-deletes" "$server_pid" "http://127.0.0.1:$port/" "$rep"
      stop_helper
      note "deletes: $(tail -1 "$scratch/deletes.out")"
    else
      run_wrk deletes "no-deletes" "$server_pid" "http://127.0.0.1:$port/" "$rep"
    fi
  done
done

say "== GET /css/bench.css (20 KiB)"
compare css "http://127.0.0.1:$port/css/bench.css" "http://127.0.0.1:$nginx_port/css/bench.css"

say "== GET /images/bench.jpg (1 MiB)"
compare image "http://127.0.0.1:$port/images/bench.jpg" "http://127.0.0.1:$nginx_port/images/bench.jpg"

say "== $BENCH_IDLE idle keep-alive connections, one GET / each (fresh servers)"
start_server
stop_pid "$nginx_pid" QUIT
start_nginx
for _ in $(seq 32); do
  "$tool" fetch "$port" / >/dev/null
  "$tool" fetch "$nginx_port" /page-small.html >/dev/null
done
declare -A idle_kib
for target in contacts nginx; do
  if [ "$target" = contacts ]; then
    pid=$server_pid p=$port path=/
  else
    pid=$nginx_pid p=$nginx_port path=/page-small.html
  fi
  before=$(tree_rss_kib "$pid")
  start_helper "$scratch/idle.out" idle "$p" "$BENCH_IDLE" "$path" 120
  after=$(tree_rss_kib "$pid")
  ready="$(grep '^ready' "$scratch/idle.out")"
  open=$(sed 's/.*open=\([0-9]*\).*/\1/' <<<"$ready")
  stop_helper
  per=$(awk -v a="$after" -v b="$before" -v n="$open" \
    'BEGIN { if (n > 0) printf "%.0f", (a - b) * 1024 / n; else print "nan" }')
  idle_kib[$target]="$per"
  say "  $target: VmRSS ${before} KiB before, ${after} KiB with $open connections open:" \
    "$per bytes per connection ($ready)"
done
empty_logs

say "== GET / with $BENCH_CONTACTS contacts (the seeds, the rest added through POST /contacts)"
# The page lists $BENCH_CONTACTS contacts: the two seeds and the ones added.
"$tool" add "$port" $((BENCH_CONTACTS - 2)) setup >/dev/null
"$tool" fetch "$port" / >"$scratch/page-large.html"
"$tool" fetch "$nginx_port" /page-large.html | cmp -s - "$scratch/page-large.html" ||
  { say "nginx does not serve the same large page" >&2; exit 1; }
say "GET / large page: $(stat -c %s "$scratch/page-large.html") bytes"
empty_logs
compare large "http://127.0.0.1:$port/" "http://127.0.0.1:$nginx_port/page-large.html"

say "== POST /contacts, a new e-mail address each (server restarted before each run: the list grows)"
for ((rep = 1; rep <= BENCH_REPS; rep++)); do
  start_server
  run_wrk post contacts "$server_pid" "http://127.0.0.1:$port/contacts" "$rep" \
    "$root/bench/post.lua" "r$rep"
done

# ---------------------------------------------------------------------------------------------
say ""
say "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
say "== Medians of $BENCH_REPS runs ($ncpu cores; servers on $server_ncpu, wrk on $wrk_ncpu)"
printf '%-10s %-13s %11s %9s %9s %9s %8s %8s\n' workload server "req/s" "MB/s" "p50 ms" "p99 ms" "wrk cpu" "srv cores"
row() {
  printf '%-10s %-13s %11.1f %9.1f %9.3f %9.3f %7.0f%% %8.2f\n' "$1" "$2" "$(med "$1" "$2" 4)" \
    "$(med "$1" "$2" 5)" "$(med "$1" "$2" 6)" "$(med "$1" "$2" 7)" "$(med "$1" "$2" 8)" "$(med "$1" "$2" 9)"
}
for w in small large css image; do
  row "$w" contacts
  row "$w" nginx
  printf '%-10s %-13s %11s %9s %9s %9s\n' "$w" "ratio" "$(vs "$w" contacts nginx 4)" \
    "$(vs "$w" contacts nginx 5)" "$(vs "$w" contacts nginx 6)" "$(vs "$w" contacts nginx 7)"
done
row deletes no-deletes
row deletes with-deletes
row post contacts
say "idle connections: contacts ${idle_kib[contacts]} bytes each, nginx ${idle_kib[nginx]} bytes each"

say ""
say "== Targets"
check() {  # check TEXT VALUE OP LIMIT
  if awk -v v="$2" -v l="$4" -v op="$3" 'BEGIN { exit !((op == ">=") ? (v >= l) : (v <= l)) }'; then
    say "  meets   $1: $2 (want $3 $4)"
  else
    say "  MISSES  $1: $2 (want $3 $4)"
  fi
}
# Judged on three decimals, so that no figure passes by being rounded up.
check "GET / small page req/s, contacts/nginx" "$(vs small contacts nginx 4 3)" ">=" 1.0
check "GET / small page p99, contacts/nginx" "$(vs small contacts nginx 7 3)" "<=" 1.0
check "GET / $BENCH_CONTACTS contacts req/s, contacts/nginx" "$(vs large contacts nginx 4 3)" ">=" 0.5
check "idle keep-alive connection, bytes of server memory" "${idle_kib[contacts]}" "<=" 1024
check "GET / req/s with $BENCH_DELETES waiting DELETEs / without" \
  "$(vs deletes with-deletes no-deletes 4 3)" ">=" 0.90
check "1 MiB file MB/s, contacts/nginx" "$(vs image contacts nginx 5 3)" ">=" 0.8
cp "$results" "$build/last-results.tsv"
say "rows of every run: $build/last-results.tsv"
