#!/usr/bin/env bash
# Draws a benchmark run from the medians that bench/summarise.awk wrote (medians.tsv), with
# gnuplot, into two SVG files:
#   rate.svg   connections per second by shape, one group of bars per shape with a bar for each
#              server; one panel for each policy size and client kind, the same scale within a size
#   p99.svg    the 99th percentile of the latency the same way, on a logarithmic scale
# Only the servers that the run measured are drawn (without nginx, two).
#
#   bench/plot.sh [RESULTS_DIR [OUT_DIR]]
#
# RESULTS_DIR holds medians.tsv (default build/bench, where a full run of bench/run.sh writes);
# the pictures go to OUT_DIR (default build/plot, so that redrawing the committed run, as in
# `bench/plot.sh bench`, leaves the committed pictures as they are). The titles carry the machine
# and the date that the run recorded. Exits 3 when gnuplot is missing (Debian: apt-get install
# gnuplot-nox).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
case ${1:-} in -h|--help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d'; exit 0 ;; esac
IN=${1:-$ROOT/build/bench}
OUT=${2:-$ROOT/build/plot}
MEDIANS=$IN/medians.tsv

die() { printf 'plot.sh: %s\n' "$1" >&2; exit "${2:-1}"; }
command -v gnuplot > /dev/null || die "gnuplot is not installed (Debian: apt-get install gnuplot-nox)" 3
[[ -f $MEDIANS ]] || die "$MEDIANS is missing (bench/run.sh writes it with the rate phase)"
mkdir -p "$OUT"

# The run's own description, from the comment lines at the top of the file.
header() { sed -n "s/^# $1: //p" "$MEDIANS" | head -n 1; }
machine=$(header machine); date=$(header date)
subtitle="${machine:-unknown machine}${date:+, $date}"

# The gnuplot program: one data block per panel (rows: shapes; columns: the servers measured),
# then one multiplot per picture. Values that a run lacks are "?".
script=$(awk -F '\t' -v subtitle="$subtitle" -v out="$OUT" '
  # The power of ten at or below x (up = 0) or at or above it (up = 1).
  function floor(x) { return int(x) - (x < int(x)) }
  function decade(x, up,   e) { e = log(x) / log(10); e = up ? -floor(-e) : floor(e); return exp(e * log(10)) }
  function q(s) { gsub(/\\/, "\\\\", s); gsub(/"/, "\\\"", s); return "\"" s "\"" }
  /^#/ || NF < 7 { next }
  {
    if (!($1 in seen_size)) { seen_size[$1] = 1; size[++ns] = $1 }
    if (!($2 in seen_mode)) { seen_mode[$2] = 1; mode[++nm] = $2 }
    if (!($3 in seen_shape)) { seen_shape[$3] = 1; shape[++nh] = $3 }
    present[$4] = 1
    rate[$1, $2, $3, $4] = $5; p99[$1, $2, $3, $4] = $7 / 1000
    if ($5 + 0 > rmax[$1]) rmax[$1] = $5 + 0
    if (!($1 in pmax) || $7 / 1000 > pmax[$1]) pmax[$1] = $7 / 1000
    if (!($1 in pmin) || $7 / 1000 < pmin[$1]) pmin[$1] = $7 / 1000
  }
  END {
    if (ns == 0) { print "no rate figures" > "/dev/stderr"; exit 1 }
    split("palisor reference nginx", all, " "); split("#d95f02 #7570b3 #1b9e77", colour, " ")
    for (i = 1; i <= 3; i++) if (all[i] in present) { server[++nsv] = all[i]; lc[nsv] = colour[i] }
    for (a = 1; a <= ns; a++) for (b = 1; b <= nm; b++) {
      printf "$d%d_%d << EOD\n# shape", a, b
      for (s = 1; s <= nsv; s++) printf " %s_rate %s_p99", server[s], server[s]
      print ""
      for (h = 1; h <= nh; h++) {
        printf "%s", shape[h]
        for (s = 1; s <= nsv; s++) {
          k = size[a] SUBSEP mode[b] SUBSEP shape[h] SUBSEP server[s]
          printf " %s %s", (k in rate ? rate[k] : "?"), (k in p99 ? p99[k] : "?")
        }
        print ""
      }
      print "EOD"
    }
    print "set terminal svg size " 520 * nm + 80 ", " 380 * ns + 90 " dynamic noenhanced font \"sans,12\" background \"white\""
    print "set datafile missing \"?\""
    print "set style data histograms; set style histogram clustered gap 1"
    print "set style fill solid 0.9 border -1; set boxwidth 0.9"
    print "set grid ytics lc rgb \"#dddddd\"; set key top left horizontal samplen 1 opaque"
    print "set xlabel \"shape: client threads x connections in flight each\""
    printf "set xrange [-0.6:%g]\n", nh - 0.4
    for (pic = 1; pic <= 2; pic++) {
      if (pic == 1) {
        print "set output " q(out "/rate.svg")
        print "unset logscale y; set format y \"%.0s%c\"; set ytics autofreq; set ylabel \"connections per second\""
        title = "Connections per second by shape"
      } else {
        print "set output " q(out "/p99.svg")
        print "set logscale y; set mytics 10; set ylabel \"p99 latency (log scale)\""
        print "set ytics (\"10 us\" 0.01, \"0.1 ms\" 0.1, \"1 ms\" 1, \"10 ms\" 10, \"100 ms\" 100, \"1 s\" 1000, \"10 s\" 10000, \"100 s\" 100000)"
        title = "p99 latency by shape"
      }
      t = q(title); print "set multiplot layout " ns "," nm " title " substr(t, 1, length(t) - 1) "\\n" substr(q(subtitle), 2)
      for (a = 1; a <= ns; a++) for (b = 1; b <= nm; b++) {
        if (pic == 1) printf "set yrange [0:%g]\n", rmax[size[a]] * 1.25
        else printf "set yrange [%g:%g]\n", decade(pmin[size[a]] / 1.5, 0), decade(pmax[size[a]] * 4, 1)
        print "set title " q((size[a] == "300" ? "300 B" : size[a] == "1m" ? "1 MiB" : size[a]) " policy, clients " (mode[b] == "request" ? "send the request" : mode[b] == "none" ? "send nothing" : mode[b]))
        printf "plot"
        for (s = 1; s <= nsv; s++)
          printf "%s $d%d_%d using %d:xtic(1) title %s lc rgb %s", (s > 1 ? "," : ""), a, b, 2 * s + pic - 1, q(server[s]), q(lc[s])
        print ""
      }
      print "unset multiplot"
    }
  }' "$MEDIANS")

gnuplot <<< "$script"
printf 'plot.sh: %s and %s\n' "$OUT/rate.svg" "$OUT/p99.svg" >&2
