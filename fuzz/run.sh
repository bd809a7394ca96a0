#!/usr/bin/env bash
# Builds the model-based fuzz target of the core types with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it from the committed seed corpus for a bounded time.
#   bash fuzz/run.sh [SECONDS]     (default 60)
# Exits non-zero on a crash, a sanitizer report or a model mismatch; the failing input is left
# in build/fuzz/ and the end of the fuzzer's log is printed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
out=build/fuzz

mkdir -p "$out"
clang++ -std=c++17 -Wall -Wextra -Werror -O1 -g -fno-omit-frame-pointer -I inc \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  fuzz/core_model_fuzz.cpp engine/Logger.cpp -o "$out/core_model_fuzz"

# The fuzzer adds the inputs it finds to its corpus folder: give it a scratch copy of the seeds.
rm -rf "$out/corpus"
cp -r fuzz/corpus "$out/corpus"

echo "fuzz: core_model_fuzz for ${seconds} s"
status=0
"$out/core_model_fuzz" -max_total_time="$seconds" -max_len=1024 -artifact_prefix="$out/" \
  "$out/corpus" >"$out/fuzz.log" 2>&1 || status=$?

if [ "$status" -ne 0 ]; then
  tail -n 60 "$out/fuzz.log"
  echo "fuzz: FAILED (exit status $status); full log in $out/fuzz.log"
  exit "$status"
fi

grep -E '^Done [0-9]+ runs' "$out/fuzz.log" || true
echo "fuzz: passed"
