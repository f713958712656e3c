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

# The node's console is drawn on 80x24 and more (on 24 rows the status bar shares the last row);
# on a smaller terminal the door would only say that it cannot draw.
if [ -t 0 ] && size=$(stty size 2>/dev/null); then
  rows=${size% *}
  cols=${size#* }
  if [ "$rows" -lt 24 ] || [ "$cols" -lt 80 ]; then
    echo "The demo needs a terminal of at least 80x24; this one is ${cols}x${rows}."
    echo "Make it larger and start scripts/run-demo.sh again."
    exit 1
  fi
fi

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
