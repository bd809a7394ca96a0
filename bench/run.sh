#!/usr/bin/env bash
# The benchmark, in one command: palisor against the bare reference server of its design
# (bench/refserver.cpp) and, when installed, nginx's stream `return` of the same bytes with one
# worker process.
#
#   bench/run.sh [--quick] [--runs N] [--seconds S] [--no-build] [--preset NAME]
#                [--shapes "1x1 4x16"] [--modes "request none"] [--sizes "300 1m"]
#                [--phases "rate startup memory"]
#
# It builds the programs (preset "release" unless told otherwise), then runs every measurement
# inside a private network namespace of its own (it re-executes itself under `unshare -n`, so it
# needs root), each phase in a fresh one:
#   rate      for a 300-byte and a 1 MiB policy, shapes 1x1, 2x4, 4x16, 4x64 (client threads x
#             connections in flight each), clients that send the policy request first and clients
#             that send nothing; the servers take turns run by run (palisor, reference, nginx,
#             then reference, nginx, palisor, ...); each figure is the median of the runs
#   startup   time from starting each server to its first served connection (median of 3), and
#             palisor's CPU use over 5 s of idling
#   memory    resident memory of palisor (and of the reference) with 1,000 connections in flight
#             on the 1 MiB policy, and under a steady 1,000-connection load
# The reference and nginx listen with the same listen count as palisor (read from its listening
# socket; 128 when palisor is missing), so that a full listen queue drops SYNs alike for all.
# Ratios are medians of the ratios of runs taken one right after the other.
# The whole run takes about 8 minutes (--quick: about 1.5). Results go to standard output and to
# build/bench/results.txt; the raw per-run figures to build/bench/raw.txt.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SELF="$ROOT/bench/run.sh"

REF_PORT=8430
NGINX_PORT=8431             # nginx answers at once: for clients that send nothing
NGINX_PREREAD_PORT=8432     # nginx reads the request first: for clients that send it
PALISOR_PORT=843            # built into palisor
# What is measured; the options --shapes, --modes, --sizes and --phases narrow it for a look at
# one corner (the order of the servers is fixed: palisor must start first).
SHAPES=${BENCH_SHAPES:-"1x1 2x4 4x16 4x64"}
MODES=${BENCH_MODES:-"request none"}
SIZES=${BENCH_SIZES:-"300 1m"}
PHASES=${BENCH_PHASES:-"rate startup memory"}
SERVERS="palisor reference nginx"

log() { printf '%s\n' "$*" >&2; }
die() { log "run.sh: $*"; exit 1; }

# ---------------------------------------------------------------------------------------------
# Inside the namespace. The environment carries W (the work folder), LOADGEN, REFSERVER,
# NGINX_CONF, PALISOR and NGINX (empty when missing), RUNS and SECS.

field() { # field NAME LINE: the value of NAME=value in a RESULT/PROBE line
  local f
  for f in $2; do [[ $f == "$1="* ]] && { printf '%s' "${f#*=}"; return; }; done
  printf '0'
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

stop_server() { # stop_server PID: ends a server this script started, and reaps it
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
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
    line=$(probe "$s" "$policy") || die "$s did not serve its first connection: $line (see $W/$s.log)"
    [[ $s == palisor && ! -f $W/backlog ]] && find_backlog
  done

  local shape mode run t n c0 c1 tick
  tick=$(getconf CLK_TCK)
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
          kill -0 "${pid[$s]}" 2>/dev/null || die "$s (pid ${pid[$s]}) has died (see $W/$s.log)"
          c0=$(tree_cpu_ticks "${pid[$s]}")
          line=$("$LOADGEN" --quiet --port "$(port_of "$s" "$mode")" "$(mode_flag "$mode")" \
                   --threads "$t" --inflight "$n" --duration "$SECS" --drain 3 --expect "$policy" || true)
          c1=$(tree_cpu_ticks "${pid[$s]}")
          [[ $line == RESULT* ]] || die "loadgen failed against $s: $line"
          echo "rate size=$size mode=$mode shape=$shape server=$s run=$run ${line#RESULT } cpu_ms=$(( (c1 - c0) * 1000 / tick ))" >> "$W/raw.txt"
          log "  $size $mode $shape $s run $run: $(field rate "$line") conn/s, p99 $(field p99_us "$line") us"
        done
      done
    done
  done
  for s in "${!pid[@]}"; do stop_server "${pid[$s]}"; done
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
  local policy=$1 s k line t1
  for s in $SERVERS; do
    available "$s" || continue
    for k in 1 2 3; do
      start_server "$s" "$policy"
      line=$(probe "$s" "$policy") || die "$s did not serve its first connection: $line"
      t1=$(field realtime_us "$line")
      echo "startup server=$s run=$k us=$((t1 - T0))" >> "$W/raw.txt"
      if [[ $s == palisor && $k == 3 ]]; then
        local tick c0 c1 n0 n1 x0 x1
        tick=$(getconf CLK_TCK)
        c0=$(proc_cpu_ticks "$PID"); n0=$(proc_task_sum "$PID" ns); x0=$(proc_task_sum "$PID" ctx)
        sleep 5
        c1=$(proc_cpu_ticks "$PID"); n1=$(proc_task_sum "$PID" ns); x1=$(proc_task_sum "$PID" ctx)
        echo "idle server=$s seconds=5 ticks=$((c1 - c0)) clk_tck=$tick cpu_ns=$((n1 - n0)) ctx_switches=$((x1 - x0)) threads=$(status_kib "$PID" Threads)" >> "$W/raw.txt"
      fi
      stop_server "$PID"
    done
  done
}

# Samples VmRSS and Threads of $1 every 20 ms while process $2 runs; prints the peaks.
sample_while() {
  local pid=$1 other=$2 rss peak=0 th tpeak=0
  while kill -0 "$other" 2>/dev/null; do
    rss=$(status_kib "$pid" VmRSS); th=$(status_kib "$pid" Threads)
    (( ${rss:-0} > peak )) && peak=$rss
    (( ${th:-0} > tpeak )) && tpeak=$th
    sleep 0.02
  done
  echo "$peak $tpeak"
}

phase_memory() { # phase_memory POLICY
  local policy=$1 s line base lg peaks hwm size
  size=$(stat -c %s "$policy")
  for s in palisor reference; do
    available "$s" || continue
    start_server "$s" "$policy"
    line=$(probe "$s" "$policy") || die "$s did not serve its first connection: $line"
    base=$(status_kib "$PID" VmRSS)

    # 1,000 connections opened over 1 s, each held 3 s before it reads: all in flight at once.
    "$LOADGEN" --quiet --port "$(port_of "$s" request)" --request --threads 4 --inflight 250 --count 1000 \
      --ramp-ms 1000 --hold-ms 3000 --timeout 30 --expect "$policy" > "$W/held.out" || true &
    lg=$!
    peaks=$(sample_while "$PID" "$lg"); wait "$lg" || true
    hwm=$(status_kib "$PID" VmHWM)
    echo "memory server=$s load=held file_bytes=$size idle_rss_kib=$base peak_rss_kib=${peaks% *} hwm_kib=$hwm peak_threads=${peaks#* } $(sed -n 's/^RESULT //p' "$W/held.out")" >> "$W/raw.txt"

    # A steady load of 1,000 connections in flight for 3 s, read as fast as they come.
    "$LOADGEN" --quiet --port "$(port_of "$s" request)" --request --threads 4 --inflight 250 --duration 3 \
      --drain 3 --expect "$policy" > "$W/steady.out" || true &
    lg=$!
    peaks=$(sample_while "$PID" "$lg"); wait "$lg" || true
    hwm=$(status_kib "$PID" VmHWM)
    echo "memory server=$s load=steady file_bytes=$size idle_rss_kib=$base peak_rss_kib=${peaks% *} hwm_kib=$hwm peak_threads=${peaks#* } $(sed -n 's/^RESULT //p' "$W/steady.out")" >> "$W/raw.txt"
    stop_server "$PID"
  done
}

inner() {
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
# Outside: build, prepare, run the phases, summarise.

RUNS=5; SECS=1.5; BUILD=1; PRESET=release
while (($#)); do
  case $1 in
    --quick) RUNS=1; SECS=1 ;;
    --runs) RUNS=${2:?}; shift ;;
    --seconds) SECS=${2:?}; shift ;;
    --no-build) BUILD=0 ;;
    --preset) PRESET=${2:?}; shift ;;
    --shapes) SHAPES=${2:?}; shift ;;
    --modes) MODES=${2:?}; shift ;;
    --sizes) SIZES=${2:?}; shift ;;
    --phases) PHASES=${2:?}; shift ;;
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
[[ $(id -u) == 0 ]] && unshare -n true 2>/dev/null \
  || die "needs root: every measurement runs in a private network namespace (unshare -n)"

BUILD_DIR="$ROOT/build/$PRESET"
HAVE_PALISOR=0
[[ -f "$ROOT/examples/network/Palisor/Palisor.cpp" ]] && HAVE_PALISOR=1
if ((BUILD)); then
  targets="loadgen refserver nginx_conf"
  ((HAVE_PALISOR)) && targets="$targets palisor"
  log "building ($PRESET): $targets"
  cmake --preset "$PRESET" > /dev/null
  # shellcheck disable=SC2086
  cmake --build --preset "$PRESET" --target $targets > /dev/null
fi

export LOADGEN="$BUILD_DIR/bench/loadgen" REFSERVER="$BUILD_DIR/bench/refserver" NGINX_CONF="$BUILD_DIR/bench/nginx_conf"
for p in "$LOADGEN" "$REFSERVER" "$NGINX_CONF"; do [[ -x $p ]] || die "$p is missing (run without --no-build)"; done
export PALISOR=""
if ((HAVE_PALISOR)) && [[ -x "$BUILD_DIR/palisor" ]]; then
  PALISOR="$BUILD_DIR/palisor"
else
  log "palisor is not built yet (examples/network/Palisor/Palisor.cpp is missing): measuring the others only"
fi
export NGINX=""
if command -v nginx > /dev/null && [[ -f /usr/lib/nginx/modules/ngx_stream_module.so ]]; then
  NGINX=$(command -v nginx)
else
  log "nginx with its stream module is not installed, so the nginx anchor is skipped. To add it:"
  log "  apt-get install nginx-light libnginx-mod-stream"
fi

W=$(mktemp -d /tmp/palisor-bench.XXXXXX)
export W RUNS SECS BENCH_SHAPES="$SHAPES" BENCH_MODES="$MODES"
trap 'rm -rf "$W"' EXIT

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

started=$SECONDS
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
machine="$(nproc) CPUs, ${cpu:-unknown CPU}, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), Linux $(uname -r)"
log "machine: $machine"
log "runs: $RUNS of ${SECS} s per figure"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
(( $(awk '{ print int($1) }' /proc/loadavg) < 1 )) \
  || log "warning: the machine is busy (load average $load_before): other work skews the figures"

touch "$W/raw.txt"
for phase in $PHASES; do
  case $phase in
    rate)
      for size in $SIZES; do
        log "phase rate, $size policy"
        unshare -n "$SELF" --inner rate "$size" "$W/policy-$size.xml"
      done ;;
    startup)
      log "phase startup and idle"
      unshare -n "$SELF" --inner startup "$W/policy-300.xml" ;;
    memory)
      log "phase memory"
      unshare -n "$SELF" --inner memory "$W/policy-1m.xml" ;;
    *) die "unknown phase $phase" ;;
  esac
done

OUT_DIR="$ROOT/build/bench"
mkdir -p "$OUT_DIR"
cp "$W/raw.txt" "$OUT_DIR/raw.txt"

# Medians per figure, ratios, and the other measurements.
{
  echo "machine: $machine"
  echo "runs: $RUNS of ${SECS} s per figure (median shown); nginx: one worker process"
  echo "load average before the run: $load_before (after it, counting the run itself: $(cut -d' ' -f1-3 /proc/loadavg))"
  echo
  awk -v runs="$RUNS" -v sizes_list="$SIZES" -v modes_list="$MODES" -v shapes_list="$SHAPES" '
    function val(name,   i, kv) { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] } return "" }
    function median(list,   a, n, i, j, t) {
      n = split(list, a, " ")
      for (i = 2; i <= n; i++) { t = a[i] + 0; for (j = i - 1; j >= 1 && a[j] + 0 > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
      return n ? (n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2) : ""
    }
    # The median of the ratios of runs made one after the other (same round), which cancels
    # most of what other work on the machine does to both.
    function paired(v, ka, kb,   r, list) {
      list = ""
      for (r = 1; r <= runs; r++)
        if ((ka, r) in v && (kb, r) in v && v[kb, r] + 0 > 0) list = list " " v[ka, r] / v[kb, r]
      return list == "" ? "-" : sprintf("%.2f", median(list))
    }
    function show(x, f) { return x == "" ? "-" : sprintf(f, x) }
    $1 == "rate" {
      have_rate = 1
      k = val("size") SUBSEP val("mode") SUBSEP val("shape") SUBSEP val("server")
      rate[k] = rate[k] " " val("rate"); p50[k] = p50[k] " " val("p50_us"); p99[k] = p99[k] " " val("p99_us")
      run_rate[k, val("run")] = val("rate"); run_p99[k, val("run")] = val("p99_us")
      mx[k] = mx[k] " " val("max_us")
      if (val("conns") > 0) cpu[k] = cpu[k] " " 1000 * val("cpu_ms") / val("conns")
      bad[k] += val("connect_errors") + val("resets") + val("mismatches") + val("timeouts") + val("errors")
      late[k] += val("unfinished")
    }
    $1 == "startup" { st[val("server")] = st[val("server")] " " val("us") }
    $1 == "idle" { idle = $0 }
    $1 == "backlog" { backlog = val("listen_count") }
    $1 == "memory" { mem[val("server") SUBSEP val("load")] = $0; memline[val("server") SUBSEP val("load")] = NR }
    END {
      if (backlog != "") printf "listen count of every server: %d (palisor'"'"'s)\n\n", backlog
      ns = split(sizes_list, sizes, " "); nm = split(modes_list, modes, " "); nh = split(shapes_list, shapes, " ")
      split("palisor reference nginx", servers, " ")
      for (a = 1; a <= ns; a++) for (b = 1; b <= nm && have_rate; b++) {
        printf "policy %s, clients %s\n", sizes[a] == "300" ? "300 bytes" : "1 MiB", modes[b] == "request" ? "send the request first" : "send nothing"
        printf "  %-5s", "shape"
        for (c = 1; c <= 3; c++) printf " | %-9s %8s %6s %6s %7s %5s", servers[c], "conn/s", "p50us", "p99us", "maxus", "cpuus"
        printf " | %7s %7s | %9s\n", "pal/ref", "p99 p/r", "pal/nginx"
        for (d = 1; d <= nh; d++) {
          printf "  %-5s", shapes[d]
          for (c = 1; c <= 3; c++) {
            k = sizes[a] SUBSEP modes[b] SUBSEP shapes[d] SUBSEP servers[c]
            R[c] = median(rate[k]); P[c] = median(p99[k])
            flag = (bad[k] ? "!" : "") (late[k] ? "~" : "")
            printf " | %-9s %8s %6s %6s %7s %5s", flag, show(R[c], "%.0f"), show(median(p50[k]), "%d"), show(P[c], "%d"), show(median(mx[k]), "%d"), show(median(cpu[k]), "%.0f")
          }
          k1 = sizes[a] SUBSEP modes[b] SUBSEP shapes[d] SUBSEP servers[1]
          k2 = sizes[a] SUBSEP modes[b] SUBSEP shapes[d] SUBSEP servers[2]
          k3 = sizes[a] SUBSEP modes[b] SUBSEP shapes[d] SUBSEP servers[3]
          printf " | %7s %7s | %9s\n", paired(run_rate, k1, k2), paired(run_p99, k1, k2), paired(run_rate, k1, k3)
        }
        print ""
      }
      print "  pal/ref, p99 p/r and pal/nginx are medians of the ratios within each round (runs taken one"
      print "    right after the other), not ratios of the medians: other work on the machine then hits both alike."
      print "  cpuus = the server'"'"'s CPU time (user + system, all its threads and processes) per served connection."
      print "  ! = some connection failed (reset, mismatch, timeout, error) in those runs; ~ = some were"
      print "    still unfinished 3 s after the end of a run (SYNs dropped on a full listen queue)."
      print "  failures per figure, summed over its runs (connect errors + resets + mismatches + timeouts + errors):"
      for (k in bad) if (bad[k]) { split(k, p, SUBSEP); printf "    %s %s %s %s: %d\n", p[1], p[2], p[3], p[4], bad[k] }
      print ""
      for (c = 1; c <= 3; c++) if (st[servers[c]] != "") printf "start to first served connection, %s: %.1f ms (median of 3)\n", servers[c], median(st[servers[c]]) / 1000
      if (idle != "") {
        $0 = idle
        printf "palisor idle for %d s: %d clock ticks of %d/s (%.3f%% CPU); %.3f ms on CPU (%.4f%%), %d context switches, %d thread(s)\n", val("seconds"), val("ticks"), val("clk_tck"), 100 * val("ticks") / val("clk_tck") / val("seconds"), val("cpu_ns") / 1e6, 100 * val("cpu_ns") / 1e9 / val("seconds"), val("ctx_switches"), val("threads")
      }
      split("held steady", loads, " ")
      for (c = 1; c <= 2; c++) for (l = 1; l <= 2; l++) {
        k = servers[c] SUBSEP loads[l]
        if (!(k in mem)) continue
        $0 = mem[k]
        printf "memory, %s, 1,000 connections %s on the 1 MiB policy: peak VmRSS %.1f MiB, VmHWM %.1f MiB (idle %.1f MiB; beyond the buffer %.1f MiB), peak threads %d; %d served, %d failed, %d unfinished\n", servers[c], loads[l] == "held" ? "held open at once" : "in flight, steady", val("peak_rss_kib") / 1024, val("hwm_kib") / 1024, val("idle_rss_kib") / 1024, (val("hwm_kib") * 1024 - val("file_bytes")) / 1048576, val("peak_threads"), val("conns"), val("connect_errors") + val("resets") + val("mismatches") + val("timeouts") + val("errors"), val("unfinished")
      }
    }' "$W/raw.txt"
  echo
  echo "nginx answers clients that send the request on a server with ssl_preread on, which reads the request"
  echo "before the answer: nginx closes without a lingering wait, and closing with the request unread resets"
  echo "the connection. Clients that send nothing get the plain server."
} | tee "$OUT_DIR/results.txt"
log "took $((SECONDS - started)) s; results in $OUT_DIR/results.txt, raw figures in $OUT_DIR/raw.txt"
