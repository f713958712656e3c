#!/usr/bin/env bash
# The figures of a visit across two board hosts on GlusterFS, beside their floors, in one command
# (as root): builds the benchmarks in build/ when they are missing, then runs cluster_bench inside
# the cluster of scripts/cluster-test.sh, once with the files of 2 nodes in the game folder and
# once with 80.
#
#   scripts/cluster-bench.sh [--runs=N]        (31 runs by default)
#   scripts/cluster-bench.sh --busy [busy_board options]
#
# --busy runs the busy board there instead: 40 callers on host A and 40 on host B, each starting
# an action every 200 ms for 10 s, on the coherent volume (busy_board --hosts=2 --callers=80; any
# further option is busy_board's own, the last one given wins).
#
# VOCAST_CLUSTER_BRICKS=memory puts the volumes' bricks in /dev/shm instead of this machine's disk
# (both bricks share that one disk here).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${VOCAST_BUILD:-$root/build}
if [ ! -x "$build/cluster_bench" ] || [ ! -x "$build/busy_board" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCAST_TESTS=ON \
    -DVOCAST_BENCH=ON -DVOCAST_SANITIZE=OFF >/dev/null
  cmake --build "$build" -j6 --target vocast cluster_bench busy_board
fi
if [ "${1:-}" = --busy ]; then
  shift
  VOCAST_CLUSTER_SECONDS=900 exec "$here/cluster-test.sh" "$build/busy_board" --hosts=2 \
    --callers=80 "$@"
fi
runs=--runs=31
for arg in "$@"; do runs=$arg; done
for others in 0 78; do
  VOCAST_CLUSTER_SECONDS=900 "$here/cluster-test.sh" "$build/cluster_bench" "$runs" "--others=$others"
done
