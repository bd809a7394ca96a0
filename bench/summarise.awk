# Summarises the benchmark's raw figures (raw.txt, one line per measurement: a kind, then
# NAME=value fields) into the tables of results.txt on standard output, and, when `medians` names
# a file, the medians of the rate phase as tab-separated rows there, which bench/plot.sh draws.
#
#   awk -f bench/summarise.awk [-v runs=N] [-v sizes_list="300 1m"] [-v modes_list="request none"]
#       [-v shapes_list="1x1 2x4 4x16 4x64"] [-v medians=FILE -v machine=TEXT -v date=TEXT
#       -v runs_note=TEXT] raw.txt
#
# Each figure is the median of its runs; a ratio between two servers is the median of the ratios
# of runs taken one right after the other (the same round), which cancels most of what other work
# on the machine does to both.

function val(name,   i, kv) { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] } return "" }

function median(list,   a, n, i, j, t) {
  n = split(list, a, " ")
  for (i = 2; i <= n; i++) { t = a[i] + 0; for (j = i - 1; j >= 1 && a[j] + 0 > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
  return n ? (n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2) : ""
}

function paired(v, ka, kb,   r, list) {
  list = ""
  for (r = 1; r <= runs; r++)
    if ((ka, r) in v && (kb, r) in v && v[kb, r] + 0 > 0) list = list " " v[ka, r] / v[kb, r]
  return list == "" ? "-" : sprintf("%.2f", median(list))
}

function show(x, f) { return x == "" ? "-" : sprintf(f, x) }

function failed() { return val("connect_errors") + val("resets") + val("mismatches") + val("timeouts") + val("errors") }

$1 == "rate" {
  have_rate = 1
  k = val("size") SUBSEP val("mode") SUBSEP val("shape") SUBSEP val("server")
  rate[k] = rate[k] " " val("rate"); p50[k] = p50[k] " " val("p50_us"); p99[k] = p99[k] " " val("p99_us")
  run_rate[k, val("run")] = val("rate"); run_p99[k, val("run")] = val("p99_us")
  mx[k] = mx[k] " " val("max_us")
  if (val("conns") > 0) cpu[k] = cpu[k] " " 1000 * val("cpu_ms") / val("conns")
  bad[k] += failed()
  late[k] += val("unfinished")
  if (val("run") + 0 > last_run) last_run = val("run") + 0
}
$1 == "startup" { st[val("server")] = st[val("server")] " " val("us") }
$1 == "idle" { idle = $0 }
$1 == "backlog" { backlog = val("listen_count") }
$1 == "memory" { mem[val("server") SUBSEP val("load")] = $0 }

END {
  if (runs == "") runs = last_run
  if (sizes_list == "") sizes_list = "300 1m"
  if (modes_list == "") modes_list = "request none"
  if (shapes_list == "") shapes_list = "1x1 2x4 4x16 4x64"
  if (backlog != "") printf "listen count of every server: %d (palisor's)\n\n", backlog
  ns = split(sizes_list, sizes, " "); nm = split(modes_list, modes, " "); nh = split(shapes_list, shapes, " ")
  split("palisor reference nginx", servers, " ")

  if (medians != "" && have_rate) {
    if (machine != "") print "# machine: " machine > medians
    if (date != "") print "# date: " date > medians
    if (runs_note != "") print "# runs: " runs_note > medians
    print "# size\tmode\tshape\tserver\tconn_per_s\tp50_us\tp99_us\tmax_us\tcpu_us\tfailed\tunfinished" > medians
  }

  for (a = 1; a <= ns; a++) for (b = 1; b <= nm && have_rate; b++) {
    printf "policy %s, clients %s\n", sizes[a] == "300" ? "300 bytes" : "1 MiB", modes[b] == "request" ? "send the request first" : "send nothing"
    printf "  %-5s", "shape"
    for (c = 1; c <= 3; c++) printf " | %-9s %8s %6s %6s %7s %5s", servers[c], "conn/s", "p50us", "p99us", "maxus", "cpuus"
    printf " | %7s %7s | %9s\n", "pal/ref", "p99 p/r", "pal/nginx"
    for (d = 1; d <= nh; d++) {
      printf "  %-5s", shapes[d]
      for (c = 1; c <= 3; c++) {
        k = sizes[a] SUBSEP modes[b] SUBSEP shapes[d] SUBSEP servers[c]
        R = median(rate[k]); P50 = median(p50[k]); P99 = median(p99[k]); MX = median(mx[k]); CPU = median(cpu[k])
        flag = (bad[k] ? "!" : "") (late[k] ? "~" : "")
        printf " | %-9s %8s %6s %6s %7s %5s", flag, show(R, "%.0f"), show(P50, "%d"), show(P99, "%d"), show(MX, "%d"), show(CPU, "%.0f")
        if (medians != "" && R != "")
          printf "%s\t%s\t%s\t%s\t%.0f\t%d\t%d\t%d\t%s\t%d\t%d\n", sizes[a], modes[b], shapes[d], servers[c], R, P50, P99, MX, show(CPU, "%.0f"), bad[k], late[k] > medians
      }
      k1 = sizes[a] SUBSEP modes[b] SUBSEP shapes[d] SUBSEP servers[1]
      k2 = sizes[a] SUBSEP modes[b] SUBSEP shapes[d] SUBSEP servers[2]
      k3 = sizes[a] SUBSEP modes[b] SUBSEP shapes[d] SUBSEP servers[3]
      printf " | %7s %7s | %9s\n", paired(run_rate, k1, k2), paired(run_p99, k1, k2), paired(run_rate, k1, k3)
    }
    print ""
  }
  if (have_rate) {
    print "  pal/ref, p99 p/r and pal/nginx are medians of the ratios within each round (runs taken one"
    print "    right after the other), not ratios of the medians: other work on the machine then hits both alike."
    print "  cpuus = the server's CPU time (user + system, all its threads and processes) per served connection."
    print "  ! = some connection failed (reset, mismatch, timeout, error) in those runs; ~ = some were"
    print "    still unfinished 3 s after the end of a run (SYNs dropped on a full listen queue)."
    failing = 0
    for (k in bad) if (bad[k]) failing++
    printf "  failures per figure, summed over its runs (connect errors + resets + mismatches + timeouts + errors):%s\n", failing ? "" : " none"
    for (k in bad) if (bad[k]) { split(k, p, SUBSEP); printf "    %s %s %s %s: %d\n", p[1], p[2], p[3], p[4], bad[k] }
    print ""
  }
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
    printf "memory, %s, 1,000 connections %s on the 1 MiB policy: peak VmRSS %.1f MiB, VmHWM %.1f MiB (idle %.1f MiB; beyond the buffer %.1f MiB), peak threads %d; %d served, %d failed, %d unfinished\n", servers[c], loads[l] == "held" ? "held open at once" : "in flight, steady", val("peak_rss_kib") / 1024, val("hwm_kib") / 1024, val("idle_rss_kib") / 1024, (val("hwm_kib") * 1024 - val("file_bytes")) / 1048576, val("peak_threads"), val("conns"), failed(), val("unfinished")
  }
}
