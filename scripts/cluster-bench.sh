#!/usr/bin/env bash
# The figures of a visit across two board hosts on GlusterFS, beside their floors, in one command
# (as root): builds the benchmark in build/ when it is missing, then runs it inside the cluster of
# scripts/cluster-test.sh, once with the files of 2 nodes in the game folder and once with 80.
#
#   scripts/cluster-bench.sh [--runs=N]        (31 runs by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${VOCAST_BUILD:-$root/build}
if [ ! -x "$build/cluster_bench" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCAST_TESTS=ON \
    -DVOCAST_BENCH=ON -DVOCAST_SANITIZE=OFF >/dev/null
  cmake --build "$build" -j6 --target vocast cluster_bench
fi
runs=--runs=31
for arg in "$@"; do runs=$arg; done
for others in 0 78; do
  VOCAST_CLUSTER_SECONDS=900 "$here/cluster-test.sh" "$build/cluster_bench" "$runs" "--others=$others"
done
