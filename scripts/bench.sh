#!/usr/bin/env bash
# Builds the door and its benchmarks in Release and runs every benchmark: the micro benchmarks
# (put_text, find_player), the idle door, the whole-process figures of the real vocast and a
# busy board of many callers at once.
# Not part of scripts/test.sh: a full run takes about three minutes.
#
#   scripts/bench.sh            full length (medians of 51 runs, 60 s idle figures, 200 nodes)
#   scripts/bench.sh --quick    a short try (5 runs, 3 s idle figures, 20 nodes)
#
# Exits non-zero when a figure misses its goal.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev

quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

# -O2, the level the figures in docs/performance.md were measured at.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVOCAST_TESTS=OFF -DVOCAST_BENCH=ON >/dev/null
cmake --build build-release -j "$(nproc)" --target vocast micro_bench idle_bench process_bench busy_board

echo "== machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "== load average: $(cut -d' ' -f1-3 /proc/loadavg)"

status=0
if [ "$quick" -eq 1 ]; then
  repetitions=3 idle_seconds=3 process_options=(--quick) busy_options=(--callers=20 --seconds=3)
else
  repetitions=10 idle_seconds=30 process_options=() busy_options=()
fi

echo "== micro benchmarks"
build-release/micro_bench --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 || status=1

echo "== idle door"
build-release/idle_bench "$idle_seconds" || status=1

echo "== whole process"
build-release/process_bench "${process_options[@]}" || status=1

echo "== busy board"
build-release/busy_board "${busy_options[@]}" || status=1

echo "== load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
