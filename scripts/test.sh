#!/usr/bin/env bash
# Builds and runs every test: the suite in a normal build, the suite again under AddressSanitizer
# and UndefinedBehaviorSanitizer, and a short bounded run of every fuzz target.
# Installs what is missing when run as root (see scripts/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

jobs=$(nproc)
fuzz_seconds=${VOCAST_FUZZ_SECONDS:-10}

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCAST_TESTS=ON \
  -DVOCAST_BENCH=ON -DVOCAST_SANITIZE=OFF >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOCAST_SANITIZE=ON \
  -DVOCAST_TESTS=ON -DVOCAST_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

if ls fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  echo "== fuzz targets (${fuzz_seconds} s each)"
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVOCAST_FUZZ=ON -DVOCAST_TESTS=OFF -DVOCAST_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  fuzz_failed=0
  fuzz_passed=0
  for target in build-fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="build-fuzz/corpus-$name"
    mkdir -p "$corpus"
    seeds=()
    [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
    if "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" \
      >"build-fuzz/$name.log" 2>&1; then
      fuzz_passed=$((fuzz_passed + 1))
    else
      echo "fuzz target $name failed:"; tail -n 40 "build-fuzz/$name.log"
      fuzz_failed=$((fuzz_failed + 1))
    fi
  done
  echo "fuzz: $fuzz_passed passed, $fuzz_failed failed"
  [ "$fuzz_failed" -eq 0 ]
fi
