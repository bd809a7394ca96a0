#!/usr/bin/env bash
# The benchmark, in one command: palisor against the bare reference server of its design
# (bench/refserver.cpp) and, when installed, nginx's stream `return` of the same bytes with one
# worker process. Needs root: every phase runs in a private network namespace of its own.
#
#   bench/run.sh [options]
#
# Options (a full run takes none of them):
#   --quick             1 run of 1 s per figure instead of 5 of 1.5 s: about 1.5 minutes instead
#                       of 8; the results go to build/bench/quick/
#   --runs N            runs per figure (1..99, default 5): each figure is their median
#   --seconds S         length of one run, in seconds (up to 30, default 1.5)
#   --shapes "..."      the shapes measured, THREADSxINFLIGHT (client threads x connections in
#                       flight each); default "1x1 2x4 4x16 4x64"
#   --modes "..."       the client kinds: "request" (send the policy request first) and "none"
#                       (send nothing); default both
#   --sizes "..."       the policy sizes: "300" (bytes) and "1m" (1 MiB); default both
#   --phases "..."      the phases run: "rate", "startup", "memory" (see below); default all three
#   --out DIR           where the results go (default build/bench/ for a full run,
#                       build/bench/quick/ for --quick, build/bench/partial/ for a run that any of
#                       the options above narrowed, so that only a full run replaces a full run's)
#   --preset NAME       the CMake preset that builds the programs (default benchmark, the release
#                       build of the server and the benchmark's programs; the developer presets
#                       build them too)
#   --no-build          use the programs already built with that preset
#
# Phases:
#   rate      for each policy size, shape and client kind, every server in turn, run by run, the
#             order turning by one each round (palisor, reference, nginx, then reference, nginx,
#             palisor, ...); connections per second, latency percentiles and the server's CPU
#             time per connection
#   startup   time from starting each server to its first served connection (3 times), and
#             palisor's CPU use over 5 s of idling
#   memory    resident memory of palisor and of the reference with 1,000 connections held open
#             at once on the 1 MiB policy, and under a steady 1,000-connection load
# The reference and nginx listen with the same listen count as palisor (read from its listening
# socket; 128 when palisor is missing), so that a full listen queue drops SYNs alike for all.
#
# Each progress line says which run of how many it is and about how long the rest will take.
# Written to the results folder: results.txt (the summary, also on standard output), medians.tsv
# (the rate phase's medians), raw.txt (every single measurement) and, when gnuplot is installed,
# rate.svg and p99.svg drawn from medians.tsv by bench/plot.sh.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SELF="$ROOT/bench/run.sh"

REF_PORT=8430
NGINX_PORT=8431             # nginx answers at once: for clients that send nothing
NGINX_PREREAD_PORT=8432     # nginx reads the request first: for clients that send it
PALISOR_PORT=843            # built into palisor
DEFAULT_SHAPES="1x1 2x4 4x16 4x64"
DEFAULT_MODES="request none"
DEFAULT_SIZES="300 1m"
DEFAULT_PHASES="rate startup memory"
# What is measured (the order of the servers is fixed: palisor must start first).
SHAPES=${BENCH_SHAPES:-$DEFAULT_SHAPES}
MODES=${BENCH_MODES:-$DEFAULT_MODES}
SIZES=${BENCH_SIZES:-$DEFAULT_SIZES}
PHASES=${BENCH_PHASES:-$DEFAULT_PHASES}
SERVERS="palisor reference nginx"

log() { printf '%s\n' "$*" >&2; }
die() { log "run.sh: $*"; exit 1; }

# The expected length of each kind of run, in milliseconds: the estimate of the time left scales
# what is still to come by how long the runs so far took against what was expected of them.
weight_rate() { awk -v s="$SECS" 'BEGIN { printf "%d", s * 1000 + 300 }'; }
WEIGHT_START=300            # a start and a first connection
WEIGHT_IDLE=5000            # palisor's 5 s of idling
WEIGHT_HELD=4500            # 1,000 connections opened over 1 s, held 3 s
WEIGHT_STEADY=3500          # 3 s of steady load

# ---------------------------------------------------------------------------------------------
# Inside the namespace. The environment carries W (the work folder), LOADGEN, REFSERVER,
# NGINX_CONF, PALISOR and NGINX (empty when missing), RUNS, SECS, and for the progress lines
# TOTAL_RUNS, TOTAL_WEIGHT and T0_MS (when the first phase began).

field() { # field NAME LINE: the value of NAME=value in a RESULT/PROBE line
  local f
  for f in $2; do [[ $f == "$1="* ]] && { printf '%s' "${f#*=}"; return; }; done
  printf '0'
}

now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }

# progress WEIGHT TEXT: counts one run more, of WEIGHT expected milliseconds, and logs TEXT after
# where the whole benchmark stands. The count lives in $W/progress, across the phases.
progress() {
  local weight=$1 k=0 done_ms=0 elapsed left
  shift
  [[ -f $W/progress ]] && read -r k done_ms < "$W/progress"
  k=$((k + 1)); done_ms=$((done_ms + weight))
  echo "$k $done_ms" > "$W/progress"
  elapsed=$(( $(now_ms) - T0_MS ))
  left=$(( (elapsed * (TOTAL_WEIGHT - done_ms) / done_ms + 500) / 1000 ))
  ((left < 0)) && left=0
  if ((k >= TOTAL_RUNS)); then left="the last"
  elif ((left < 90)); then left="about $left s left"
  else left="about $(( (left + 30) / 60 )) min left"
  fi
  log "  [run $k of $TOTAL_RUNS, $left] $*"
}

# The processes this phase started and has not stopped yet (pid -> name); the EXIT trap ends them.
declare -A LIVE=()

alive() { # alive PID: the process exists and is not a zombie waiting to be reaped
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

stop_process() { # stop_process PID: SIGTERM, SIGKILL (with its children) after 5 s; then reaps it
  local pid=$1 t
  kill "$pid" 2>/dev/null || true
  for ((t = 0; t < 50; t++)); do alive "$pid" || break; sleep 0.1; done
  if alive "$pid"; then
    log "run.sh: ${LIVE[$pid]:-process} $pid did not stop on SIGTERM within 5 s: killing it"
    # shellcheck disable=SC2046
    kill -KILL "$pid" $(pgrep -P "$pid" || true) 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  unset "LIVE[$pid]"
}

stop_all() { # the EXIT trap of a phase: whatever failed, no server it started outlives it
  local pid
  for pid in "${!LIVE[@]}"; do stop_process "$pid"; done
}

# Starts server $1 on policy $2; sets PID, and T0 to the wall-clock microsecond just before the
# start (after any preparation). Each server logs to $W/<name>.log.
start_server() {
  local name=$1 policy=$2 dir
  case $name in
    palisor)
      dir=$(mktemp -d "$W/palisor.XXXXXX")
      cp "$policy" "$dir/crossdomain.xml"
      T0=${EPOCHREALTIME/./}
      ( cd "$dir" && exec "$PALISOR" ) 2>>"$W/palisor.log" >/dev/null &
      PID=$! ;;
    reference)
      T0=${EPOCHREALTIME/./}
      "$REFSERVER" "$REF_PORT" "$policy" --backlog "$(backlog)" 2>>"$W/reference.log" &
      PID=$! ;;
    nginx)
      dir=$(mktemp -d "$W/nginx.XXXXXX")
      "$NGINX_CONF" "$policy" "$dir" "$NGINX_PORT" "$NGINX_PREREAD_PORT" "$(backlog)" > "$dir/nginx.conf"
      T0=${EPOCHREALTIME/./}
      "$NGINX" -c "$dir/nginx.conf" -p "$dir" -e "$dir/error.log" 2>>"$W/nginx.log" &
      PID=$! ;;
  esac
  LIVE[$PID]=$name
}

# The listen count palisor uses, as its listening socket shows it; found by the first phase.
backlog() { cat "$W/backlog" 2>/dev/null || echo 128; }

find_backlog() { # records the listen count of palisor's listening socket
  local b
  b=$(ss -ltnH "sport = :$PALISOR_PORT" | awk 'NR == 1 { print $3 }')
  [[ $b =~ ^[0-9]+$ ]] || die "cannot read the listen count of palisor's socket"
  echo "$b" > "$W/backlog"
  echo "backlog server=palisor listen_count=$b" >> "$W/raw.txt"
}

port_of() { # port_of SERVER MODE
  case $1 in
    palisor) echo "$PALISOR_PORT" ;;
    reference) echo "$REF_PORT" ;;
    nginx) if [[ $2 == request ]]; then echo "$NGINX_PREREAD_PORT"; else echo "$NGINX_PORT"; fi ;;
  esac
}

tree_cpu_ticks() { # utime + stime of a process and its children (nginx's worker), in clock ticks
  local p sum=0
  for p in "$1" $(pgrep -P "$1" || true); do
    sum=$((sum + $(proc_cpu_ticks "$p" 2>/dev/null || echo 0)))
  done
  echo "$sum"
}

mode_flag() { [[ $1 == request ]] && echo --request || echo --no-request; }

probe() { # probe SERVER POLICY: prints the PROBE line of the first served connection
  "$LOADGEN" --probe --duration 10 --port "$(port_of "$1" none)" --no-request --expect "$2"
}

available() { # available SERVER: whether it is installed and built
  case $1 in
    palisor) [[ -n $PALISOR ]] ;;
    nginx) [[ -n $NGINX ]] ;;
    *) true ;;
  esac
}

phase_rate() { # phase_rate SIZE POLICY
  local size=$1 policy=$2 s line
  declare -A pid
  for s in $SERVERS; do       # palisor first: the others take its listen count
    available "$s" || continue
    start_server "$s" "$policy"; pid[$s]=$PID
    line=$(probe "$s" "$policy") || die "$s did not serve its first connection: $line (see $OUT_DIR/logs/$s.log)"
    [[ $s == palisor && ! -f $W/backlog ]] && find_backlog
  done

  local shape mode run t n c0 c1 tick weight
  tick=$(getconf CLK_TCK)
  weight=$(weight_rate)
  for shape in $SHAPES; do
    t=${shape%x*}; n=${shape#*x}
    for mode in $MODES; do
      for ((run = 1; run <= RUNS; run++)); do
        # The order turns by one each round: a run pays for what the run before it left behind
        # (sockets in TIME_WAIT, their timers), so no server always follows the fastest.
        local order=($SERVERS) k rotated=()
        for ((k = 0; k < ${#order[@]}; k++)); do rotated+=("${order[(k + run - 1) % ${#order[@]}]}"); done
        for s in "${rotated[@]}"; do
          [[ -n ${pid[$s]:-} ]] || continue
          alive "${pid[$s]}" || die "$s (pid ${pid[$s]}) has died (see $OUT_DIR/logs/$s.log)"
          c0=$(tree_cpu_ticks "${pid[$s]}")
          line=$("$LOADGEN" --quiet --port "$(port_of "$s" "$mode")" "$(mode_flag "$mode")" \
                   --threads "$t" --inflight "$n" --duration "$SECS" --drain 3 --expect "$policy" || true)
          c1=$(tree_cpu_ticks "${pid[$s]}")
          [[ $line == RESULT* ]] || die "loadgen failed against $s: $line"
          echo "rate size=$size mode=$mode shape=$shape server=$s run=$run ${line#RESULT } cpu_ms=$(( (c1 - c0) * 1000 / tick ))" >> "$W/raw.txt"
          progress "$weight" "$size $mode $shape $s run $run: $(field rate "$line") conn/s, p99 $(field p99_us "$line") us"
        done
      done
    done
  done
  for s in "${!pid[@]}"; do stop_process "${pid[$s]}"; done
}

proc_cpu_ticks() { # utime + stime of a process, in clock ticks
  local stat; stat=$(<"/proc/$1/stat")
  stat=${stat##*) }             # the fields after the command name
  set -- $stat
  echo $(( ${12} + ${13} ))
}

proc_task_sum() { # proc_task_sum PID KIND: CPU ns (schedstat) or context switches over all threads
  local sum=0 t v
  for t in /proc/"$1"/task/*; do
    if [[ $2 == ns ]]; then
      read -r v _ < "$t/schedstat" 2>/dev/null || v=0
    else
      v=$(awk '/ctxt_switches/ { s += $2 } END { print s + 0 }' "$t/status" 2>/dev/null || echo 0)
    fi
    sum=$((sum + v))
  done
  echo "$sum"
}

status_kib() { # status_kib PID FIELD: VmRSS, VmHWM, ... in KiB; Threads as a count
  awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0
}

phase_startup() { # phase_startup POLICY
  local policy=$1 s k line t1 weight
  for s in $SERVERS; do
    available "$s" || continue
    for k in 1 2 3; do
      weight=$WEIGHT_START
      start_server "$s" "$policy"
      line=$(probe "$s" "$policy") || die "$s did not serve its first connection: $line (see $OUT_DIR/logs/$s.log)"
      t1=$(field realtime_us "$line")
      echo "startup server=$s run=$k us=$((t1 - T0))" >> "$W/raw.txt"
      if [[ $s == palisor && $k == 3 ]]; then
        local tick c0 c1 n0 n1 x0 x1
        tick=$(getconf CLK_TCK)
        c0=$(proc_cpu_ticks "$PID"); n0=$(proc_task_sum "$PID" ns); x0=$(proc_task_sum "$PID" ctx)
        sleep 5
        c1=$(proc_cpu_ticks "$PID"); n1=$(proc_task_sum "$PID" ns); x1=$(proc_task_sum "$PID" ctx)
        echo "idle server=$s seconds=5 ticks=$((c1 - c0)) clk_tck=$tick cpu_ns=$((n1 - n0)) ctx_switches=$((x1 - x0)) threads=$(status_kib "$PID" Threads)" >> "$W/raw.txt"
        weight=$((weight + WEIGHT_IDLE))
      fi
      stop_process "$PID"
      progress "$weight" "startup $s run $k: first connection after $(( (t1 - T0) / 1000 )) ms"
    done
  done
}

# Samples VmRSS and Threads of $1 every 20 ms while process $2 runs; prints the peaks.
sample_while() {
  local pid=$1 other=$2 rss peak=0 th tpeak=0
  while alive "$other"; do
    rss=$(status_kib "$pid" VmRSS); th=$(status_kib "$pid" Threads)
    (( ${rss:-0} > peak )) && peak=$rss
    (( ${th:-0} > tpeak )) && tpeak=$th
    sleep 0.02
  done
  echo "$peak $tpeak"
}

# memory_load SERVER POLICY IDLE_RSS LOAD WEIGHT LOADGEN-OPTION...: one load against the running
# server $PID while its memory is sampled; records the peaks.
memory_load() {
  local s=$1 policy=$2 base=$3 load=$4 weight=$5 lg peaks hwm
  shift 5
  "$LOADGEN" --quiet --port "$(port_of "$s" request)" --request --threads 4 --inflight 250 \
    --expect "$policy" "$@" > "$W/$load.out" || true &
  lg=$!; LIVE[$lg]=loadgen
  peaks=$(sample_while "$PID" "$lg"); wait "$lg" || true; unset "LIVE[$lg]"
  hwm=$(status_kib "$PID" VmHWM)
  echo "memory server=$s load=$load file_bytes=$(stat -c %s "$policy") idle_rss_kib=$base peak_rss_kib=${peaks% *} hwm_kib=$hwm peak_threads=${peaks#* } $(sed -n 's/^RESULT //p' "$W/$load.out")" >> "$W/raw.txt"
  progress "$weight" "memory $s, 1,000 connections $load: peak VmRSS $(( ${peaks% *} / 1024 )) MiB, ${peaks#* } threads"
}

phase_memory() { # phase_memory POLICY
  local policy=$1 s line base
  for s in palisor reference; do
    available "$s" || continue
    start_server "$s" "$policy"
    line=$(probe "$s" "$policy") || die "$s did not serve its first connection: $line (see $OUT_DIR/logs/$s.log)"
    base=$(status_kib "$PID" VmRSS)
    # 1,000 connections opened over 1 s, each held 3 s before it reads: all in flight at once.
    memory_load "$s" "$policy" "$base" held "$WEIGHT_HELD" --count 1000 --ramp-ms 1000 --hold-ms 3000 --timeout 30
    # A steady load of 1,000 connections in flight for 3 s, read as fast as they come.
    memory_load "$s" "$policy" "$base" steady "$WEIGHT_STEADY" --duration 3 --drain 3
    stop_process "$PID"
  done
}

inner() {
  trap stop_all EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  ip link set lo up
  echo "1024 65535" > /proc/sys/net/ipv4/ip_local_port_range
  case $1 in
    rate) phase_rate "$2" "$3" ;;
    startup) phase_startup "$2" ;;
    memory) phase_memory "$2" ;;
  esac
}

if [[ ${1:-} == --inner ]]; then
  shift
  inner "$@"
  exit 0
fi

# ---------------------------------------------------------------------------------------------
# Outside: build, prepare, run the phases, summarise, draw.

RUNS=5; SECS=1.5; BUILD=1; PRESET=benchmark; QUICK=0; OUT_DIR=""
while (($#)); do
  case $1 in
    --quick) QUICK=1; RUNS=1; SECS=1 ;;
    --runs) RUNS=${2:?}; shift ;;
    --seconds) SECS=${2:?}; shift ;;
    --no-build) BUILD=0 ;;
    --preset) PRESET=${2:?}; shift ;;
    --shapes) SHAPES=${2:?}; shift ;;
    --modes) MODES=${2:?}; shift ;;
    --sizes) SIZES=${2:?}; shift ;;
    --phases) PHASES=${2:?}; shift ;;
    --out) OUT_DIR=${2:?}; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$SELF" | sed '$d'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
  esac
  shift
done
[[ $RUNS =~ ^[1-9][0-9]?$ ]] || die "--runs must be 1..99"
[[ $SECS =~ ^[0-9]+(\.[0-9]+)?$ ]] && awk -v s="$SECS" 'BEGIN { exit !(s > 0 && s <= 30) }' \
  || die "--seconds must be a number in (0, 30]"

for x in $SIZES; do [[ $x == 300 || $x == 1m ]] || die "--sizes takes 300 and 1m"; done
for x in $SHAPES; do [[ $x =~ ^[1-9][0-9]?x[1-9][0-9]{0,3}$ ]] || die "a shape is THREADSxINFLIGHT, e.g. 4x16"; done
for x in $MODES; do [[ $x == request || $x == none ]] || die "--modes takes request and none"; done
for x in $PHASES; do [[ $x == rate || $x == startup || $x == memory ]] || die "--phases takes rate, startup and memory"; done
[[ $(id -u) == 0 ]] && unshare -n true 2>/dev/null \
  || die "needs root: every measurement runs in a private network namespace (unshare -n)"

if [[ -z $OUT_DIR ]]; then
  if ((QUICK)); then OUT_DIR="$ROOT/build/bench/quick"
  elif [[ $RUNS != 5 || $SECS != 1.5 || $SHAPES != "$DEFAULT_SHAPES" || $MODES != "$DEFAULT_MODES" \
          || $SIZES != "$DEFAULT_SIZES" || $PHASES != "$DEFAULT_PHASES" ]]; then
    OUT_DIR="$ROOT/build/bench/partial"
  else OUT_DIR="$ROOT/build/bench"
  fi
fi

BUILD_DIR="$ROOT/build/$PRESET"
if ((BUILD)); then
  log "building ($PRESET): loadgen refserver nginx_conf palisor"
  cmake --preset "$PRESET" > /dev/null
  cmake --build --preset "$PRESET" --target loadgen refserver nginx_conf palisor > /dev/null
fi

export LOADGEN="$BUILD_DIR/bench/loadgen" REFSERVER="$BUILD_DIR/bench/refserver" NGINX_CONF="$BUILD_DIR/bench/nginx_conf"
for p in "$LOADGEN" "$REFSERVER" "$NGINX_CONF"; do [[ -x $p ]] || die "$p is missing (run without --no-build)"; done
export PALISOR=""
if [[ -x "$BUILD_DIR/palisor" ]]; then
  PALISOR="$BUILD_DIR/palisor"
else
  log "palisor is not built with preset $PRESET (run without --no-build): measuring the others only"
fi
export NGINX=""
if command -v nginx > /dev/null && [[ -f /usr/lib/nginx/modules/ngx_stream_module.so ]]; then
  NGINX=$(command -v nginx)
else
  log "nginx with its stream module is not installed, so the nginx anchor is skipped. To add it:"
  log "  apt-get install nginx-light libnginx-mod-stream"
fi

# On any exit the phase running in its namespace, if any, is stopped first (its own trap then
# stops its servers); the servers' logs are kept in the results folder, whatever the outcome,
# and the work folder goes.
W=""; INNER=""
cleanup() {
  if [[ -n $INNER ]]; then
    kill "$INNER" 2>/dev/null || true
    wait "$INNER" 2>/dev/null || true
  fi
  [[ -n $W ]] || return 0
  if compgen -G "$W/*.log" > /dev/null; then
    mkdir -p "$OUT_DIR/logs" && cp "$W"/*.log "$OUT_DIR/logs/" \
      || log "run.sh: could not keep the servers' logs in $OUT_DIR/logs"
  fi
  rm -rf "$W"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

in_namespace() { # in_namespace PHASE ARG...: runs one phase in a fresh network namespace
  local status=0
  unshare -n "$SELF" --inner "$@" &
  INNER=$!
  wait "$INNER" || status=$?
  INNER=""
  return "$status"
}

W=$(mktemp -d /tmp/palisor-bench.XXXXXX)
export W OUT_DIR RUNS SECS BENCH_SHAPES="$SHAPES" BENCH_MODES="$MODES"

# A policy of exactly $1 bytes: a real policy with a comment that pads it (the comment holds a
# quote, a dollar sign and backslashes, which the nginx configuration must carry unchanged).
make_policy() {
  local size=$1 out=$2 fill
  printf '<?xml version="1.0"?>\n<cross-domain-policy>\n  <site-control permitted-cross-domain-policies="master-only"/>\n  <allow-access-from domain="*" to-ports="843"/>\n<!-- ' > "$W/head"
  printf ' -->\n</cross-domain-policy>\n' > "$W/tail"
  fill=$(( size - $(wc -c < "$W/head") - $(wc -c < "$W/tail") ))
  { cat "$W/head"
    head -c "$fill" < <(yes 'padding: a "quoted" $dollar, a \back\slash; to make the policy larger')
    cat "$W/tail"; } > "$out"
}
make_policy 300 "$W/policy-300.xml"
make_policy 1048576 "$W/policy-1m.xml"

# The runs to come, for the progress lines.
nservers=0
for s in $SERVERS; do
  case $s in palisor) [[ -n $PALISOR ]] ;; nginx) [[ -n $NGINX ]] ;; *) true ;; esac && nservers=$((nservers + 1))
done
nmemory=$(( 1 + (${#PALISOR} > 0 ? 1 : 0) ))
read -r -a size_list <<< "$SIZES"; read -r -a shape_list <<< "$SHAPES"; read -r -a mode_list <<< "$MODES"
TOTAL_RUNS=0; TOTAL_WEIGHT=0
for phase in $PHASES; do
  case $phase in
    rate)
      n=$(( ${#size_list[@]} * ${#shape_list[@]} * ${#mode_list[@]} * RUNS * nservers ))
      TOTAL_RUNS=$((TOTAL_RUNS + n)); TOTAL_WEIGHT=$((TOTAL_WEIGHT + n * $(weight_rate))) ;;
    startup)
      TOTAL_RUNS=$((TOTAL_RUNS + 3 * nservers))
      TOTAL_WEIGHT=$((TOTAL_WEIGHT + 3 * nservers * WEIGHT_START + (${#PALISOR} > 0 ? WEIGHT_IDLE : 0))) ;;
    memory)
      TOTAL_RUNS=$((TOTAL_RUNS + 2 * nmemory))
      TOTAL_WEIGHT=$((TOTAL_WEIGHT + nmemory * (WEIGHT_HELD + WEIGHT_STEADY))) ;;
  esac
done
export TOTAL_RUNS TOTAL_WEIGHT

started=$SECONDS
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
machine="$(nproc) CPUs, ${cpu:-unknown CPU}, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), Linux $(uname -r)"
run_date=$(date -u +%Y-%m-%d)
runs_note="$RUNS of ${SECS} s per figure"
log "machine: $machine"
log "runs: $runs_note; $TOTAL_RUNS runs in all; results to $OUT_DIR"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
(( $(awk '{ print int($1) }' /proc/loadavg) < 1 )) \
  || log "warning: the machine is busy (load average $load_before): other work skews the figures"

touch "$W/raw.txt"
rm -rf "$OUT_DIR/logs"
T0_MS=$(now_ms); export T0_MS
for phase in $PHASES; do
  case $phase in
    rate)
      for size in $SIZES; do
        log "phase rate, $size policy"
        in_namespace rate "$size" "$W/policy-$size.xml"
      done ;;
    startup)
      log "phase startup and idle"
      in_namespace startup "$W/policy-300.xml" ;;
    memory)
      log "phase memory"
      in_namespace memory "$W/policy-1m.xml" ;;
  esac
done

mkdir -p "$OUT_DIR"
rm -f "$OUT_DIR/medians.tsv" "$OUT_DIR/rate.svg" "$OUT_DIR/p99.svg"
cp "$W/raw.txt" "$OUT_DIR/raw.txt"

# Medians per figure, ratios, and the other measurements.
{
  echo "machine: $machine"
  echo "date: $run_date"
  echo "runs: $runs_note (median shown)${NGINX:+; nginx: one worker process}"
  echo "load average before the run: $load_before (after it, counting the run itself: $(cut -d' ' -f1-3 /proc/loadavg))"
  echo
  awk -f "$ROOT/bench/summarise.awk" -v runs="$RUNS" -v sizes_list="$SIZES" -v modes_list="$MODES" \
    -v shapes_list="$SHAPES" -v medians="$OUT_DIR/medians.tsv" -v machine="$machine" \
    -v date="$run_date" -v runs_note="$runs_note" "$W/raw.txt"
  if [[ -n $NGINX ]]; then
    echo
    echo "nginx answers clients that send the request on a server with ssl_preread on, which reads the request"
    echo "before the answer: nginx closes without a lingering wait, and closing with the request unread resets"
    echo "the connection. Clients that send nothing get the plain server."
  fi
} | tee "$OUT_DIR/results.txt"
log "took $((SECONDS - started)) s; results in $OUT_DIR/results.txt, raw figures in $OUT_DIR/raw.txt"

if [[ -f $OUT_DIR/medians.tsv ]]; then
  if command -v gnuplot > /dev/null; then
    "$ROOT/bench/plot.sh" "$OUT_DIR" "$OUT_DIR"
  else
    log "gnuplot is not installed, so the pictures are skipped. To draw them from this run:"
    log "  apt-get install gnuplot-nox && bench/plot.sh $OUT_DIR $OUT_DIR"
  fi
fi
