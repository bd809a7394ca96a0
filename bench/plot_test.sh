#!/usr/bin/env bash
# The drawing check: bench/plot.sh draws the committed sample (bench/sample/medians.tsv, three
# servers) and the same without nginx into well-formed SVG files, with a panel for each policy
# size and client kind and a bar series for each server measured, none for a server missing.
# Exits 77 (skipped) when gnuplot or xmllint is not installed.
set -euo pipefail
BENCH=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

for tool in gnuplot xmllint; do
  command -v "$tool" > /dev/null || { echo "plot_test: $tool is not installed: skipped"; exit 77; }
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "plot_test: $*" >&2; exit 1; }

# check DIR SERVER...: both pictures in DIR are well-formed, show every panel and exactly the
# servers named.
check() {
  local dir=$1 svg s panel
  shift
  for svg in "$dir/rate.svg" "$dir/p99.svg"; do
    xmllint --noout "$svg" || fail "$svg is not well-formed XML"
    for panel in "300 B policy, clients send the request" "300 B policy, clients send nothing" \
                 "1 MiB policy, clients send the request" "1 MiB policy, clients send nothing"; do
      grep -qF ">$panel<" "$svg" || fail "$svg has no panel \"$panel\""
    done
    for s in palisor reference nginx; do
      if [[ " $* " == *" $s "* ]]; then
        grep -qF ">$s<" "$svg" || fail "$svg does not show $s"
      else
        ! grep -qF ">$s<" "$svg" || fail "$svg shows $s, which the figures lack"
      fi
    done
  done
}

mkdir "$out/all" "$out/two"
bash "$BENCH/plot.sh" "$BENCH/sample" "$out/all"
check "$out/all" palisor reference nginx

grep -v -P '\tnginx\t' "$BENCH/sample/medians.tsv" > "$out/two/medians.tsv"
bash "$BENCH/plot.sh" "$out/two" "$out/two"
check "$out/two" palisor reference
echo "plot_test: passed"
