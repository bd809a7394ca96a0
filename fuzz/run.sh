#!/usr/bin/env bash
# Builds the model-based fuzz target of the core types with Clang 14, whose runtimes CI installs
# (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer; the recipe is fuzz/CMakeLists.txt),
# and runs it from the committed seed corpus for a bounded time.
#   bash fuzz/run.sh [SECONDS]     (default 60)
# Exits non-zero on a crash, a sanitizer report or a model mismatch; the failing input is left
# in build/fuzz/ and the end of the fuzzer's log is printed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
out=build/fuzz

mkdir -p "$out"
if ! cmake -S . -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
       -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g" \
       -DPALISOR_BUILD_TESTS=OFF -DPALISOR_WARNINGS_AS_ERRORS=ON >"$out/configure.log" 2>&1; then
  cat "$out/configure.log"
  echo "fuzz: FAILED to configure the build in $out"
  exit 1
fi

if ! grep -q '^PALISOR_FUZZER_LINKS:INTERNAL=1$' "$out/CMakeCache.txt"; then
  grep 'core_model_fuzz' "$out/configure.log" || true
  echo "fuzz: FAILED: clang's fuzzer runtime does not link (install libclang-rt-14-dev)"
  exit 1
fi

cmake --build "$out" --target core_model_fuzz >"$out/build.log" 2>&1 || { cat "$out/build.log"; echo "fuzz: FAILED to build"; exit 1; }

# The fuzzer adds the inputs it finds to its corpus folder: give it a scratch copy of the seeds.
rm -rf "$out/corpus"
cp -r fuzz/corpus "$out/corpus"

echo "fuzz: core_model_fuzz for ${seconds} s"
status=0
"$out/fuzz/core_model_fuzz" -max_total_time="$seconds" -max_len=1024 -artifact_prefix="$out/" \
  "$out/corpus" >"$out/fuzz.log" 2>&1 || status=$?

if [ "$status" -ne 0 ]; then
  tail -n 60 "$out/fuzz.log"
  echo "fuzz: FAILED (exit status $status); full log in $out/fuzz.log"
  exit "$status"
fi

grep -E '^Done [0-9]+ runs' "$out/fuzz.log" || true
echo "fuzz: passed"
