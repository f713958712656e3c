#!/bin/sh
# Builds the door when needed and starts a local visit of the demo game in this terminal.
# Every run plays on a fresh copy of examples/demo with the castle's screens beside it, so the
# demo itself never changes; the copy is kept afterwards to look at (its path is printed).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VOCAST_BUILD:-"$root/build"}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build"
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
