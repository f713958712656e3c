#!/usr/bin/env bash
# Runs the test command again and again, to find the tests that fail only now and then: N runs in
# a row on this machine, or N runs while a second copy of the project (a clone of the same commit
# in a folder of its own) runs its own test command beside each one, as on a loaded board host.
# Every run's logs are kept; the end is one line per test that failed, with the number of runs it
# failed in.
#
#   scripts/test-repeat.sh 20                 20 runs of scripts/test.sh in a row
#   scripts/test-repeat.sh --beside 5         5 runs, each with a second copy running beside it
#   scripts/test-repeat.sh --suites 20        only the two suites' ctest runs (normal and
#                                             sanitizer), from the builds scripts/test.sh left
#   VOCAST_JOBS=6 scripts/test-repeat.sh ...  fewer parallel jobs in every copy
#
# The logs go to repeat-logs/run-K/ (and repeat-logs/beside/run-K/ for the second copy); the second
# copy is cloned to repeat-beside/ from the committed HEAD (uncommitted changes are not in it) and
# builds there once. Exit status 0 when every run passed.
set -uo pipefail
cd "$(dirname "$0")/.."

beside=0
suites=0
while [ $# -gt 1 ]; do
  case $1 in
    --beside) beside=1 ;;
    --suites) suites=1 ;;
    *) echo "usage: $0 [--beside] [--suites] RUNS" >&2; exit 2 ;;
  esac
  shift
done
runs=${1:-20}
[[ $runs =~ ^[0-9]+$ ]] || { echo "usage: $0 [--beside] [--suites] RUNS" >&2; exit 2; }
jobs=${VOCAST_JOBS:-$(nproc)}
logs=$PWD/repeat-logs
rm -rf "$logs" && mkdir -p "$logs"

# One run of the test command in folder `$1`, its logs kept in `$2`; prints its last line.
one_run() {  # folder logs
  local dir=$1 out=$2 status
  mkdir -p "$out"
  if [ "$suites" -eq 1 ]; then
    (
      cd "$dir" || exit 1
      rm -rf build-logs && mkdir -p build-logs
      status=0
      ctest --test-dir build --output-on-failure -j "$jobs" \
        --output-junit "$PWD/build-logs/normal-suite.xml" >build-logs/normal-suite.log 2>&1 ||
        status=1
      env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan --output-on-failure -j "$jobs" \
        --output-junit "$PWD/build-logs/asan-suite.xml" >build-logs/asan-suite.log 2>&1 ||
        status=1
      exit $status
    ) >"$out/test.log" 2>&1
    status=$?
  else
    (cd "$dir" && VOCAST_JOBS=$jobs scripts/test.sh) >"$out/test.log" 2>&1
    status=$?
  fi
  cp -r "$dir/build-logs/." "$out/" 2>/dev/null
  # The failed tests by name, from the suites' JUnit files.
  python3 - "$out" >"$out/failed.txt" <<'EOF'
import glob, sys, xml.etree.ElementTree as ET
for path in sorted(glob.glob(sys.argv[1] + "/*.xml")):
    try:
        cases = ET.parse(path).getroot().iter("testcase")
    except (OSError, ET.ParseError):
        print(path.rsplit("/", 1)[-1] + ": unreadable")
        continue
    for case in cases:
        if case.find("failure") is not None or case.get("status") == "fail":
            print(path.rsplit("/", 1)[-1][:-4] + ": " + case.get("name"))
EOF
  if [ "$status" -ne 0 ] && [ ! -s "$out/failed.txt" ]; then
    echo "the run itself failed; see $out/test.log" >"$out/failed.txt"
  fi
  return "$status"
}

if [ "$beside" -eq 1 ]; then
  rm -rf repeat-beside
  git clone -q --no-hardlinks . repeat-beside || exit 1
  echo "second copy: $(git -C repeat-beside log -1 --format='%h %s' | cut -c1-70)"
  if [ "$suites" -eq 1 ]; then
    # The suites alone need the builds scripts/test.sh makes; the second copy makes them once.
    (cd repeat-beside && VOCAST_JOBS=$jobs scripts/test.sh) >"$logs/beside-first.log" 2>&1
  fi
fi

failures=0
for k in $(seq "$runs"); do
  begin=$SECONDS
  beside_pid=
  if [ "$beside" -eq 1 ]; then
    one_run "$PWD/repeat-beside" "$logs/beside/run-$k" &
    beside_pid=$!
  fi
  one_run "$PWD" "$logs/run-$k"
  status=$?
  if [ -n "$beside_pid" ]; then
    wait "$beside_pid" || status=1
  fi
  [ "$status" -ne 0 ] && failures=$((failures + 1))
  printf 'run %d: %s (%d s)\n' "$k" "$([ "$status" -eq 0 ] && echo passed || echo FAILED)" \
    $((SECONDS - begin))
  cat "$logs/run-$k/failed.txt" "$logs/beside/run-$k/failed.txt" 2>/dev/null | sed 's/^/    /'
done

echo "$runs runs, $failures with a failure"
# Each test that failed, with the runs it failed in.
cat "$logs"/run-*/failed.txt "$logs"/beside/run-*/failed.txt 2>/dev/null | sort | uniq -c |
  sort -rn | sed 's/^/  /'
[ "$failures" -eq 0 ]
