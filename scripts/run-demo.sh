#!/usr/bin/env bash
# Builds the door when needed and starts a local visit of the demo game in this terminal.
# Every run plays on a fresh copy of examples/demo with the castle's screens beside it, so the
# demo itself never changes; the copy is kept afterwards to look at (its path is printed).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VOCAST_BUILD:-"$root/build"}

source "$root/scripts/deps.sh"
need_packages "${BUILD_PACKAGES[@]}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  # Only the door itself: the tests and benchmarks need more packages (scripts/test.sh).
  cmake -S "$root" -B "$build" -G Ninja -DVOCAST_TESTS=OFF -DVOCAST_BENCH=OFF
fi
cmake --build "$build" --target vocast

game=$(mktemp -d "${TMPDIR:-/tmp}/vocast-demo.XXXXXX")
cp -R "$root/examples/demo/." "$game/"
mkdir -p "$game/screens"
cp "$root"/screens/*.cns "$game/screens/"

cd "$game"
status=0
"$build/vocast" N0 || status=$?
echo
echo "The demo game played in $game"
exit "$status"
