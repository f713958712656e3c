#!/usr/bin/env bash
# Builds and runs every test: the suite in a normal build (the Debian package and the manual pages
# included), the suite again under AddressSanitizer and UndefinedBehaviorSanitizer, a short
# bounded run of every fuzz target, all targets side by side, and the suite once more for arm64 and
# for armhf, built with Debian's cross compilers and run under qemu-user (the packages of those
# architectures included).
# Prints one line per stage and ends with one line "N passed, N failed, N skipped"; the full
# output of each stage goes to a log file named on its line.
# Installs what is missing when run as root (see scripts/deps.sh).
#   VOCAST_FUZZ_SECONDS=60 scripts/test.sh    longer fuzz runs (default 10 s)
#   VOCAST_JOBS=6 scripts/test.sh             fewer parallel jobs (default: every core)
#   VOCAST_CROSS=armhf scripts/test.sh        the cross stages of these architectures only
#                                             (default "arm64 armhf"; empty: none)
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
cross_arches=${VOCAST_CROSS-arm64 armhf}
cross_needs=()
for arch in $cross_arches; do
  need_architecture "$arch" || exit 1
  # shellcheck disable=SC2207
  cross_needs+=($(cross_packages "$arch") $(cross_test_packages "$arch")) || exit 1
done
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" \
  "${cross_needs[@]}" || exit 1

jobs=${VOCAST_JOBS:-$(nproc)}
fuzz_seconds=${VOCAST_FUZZ_SECONDS:-10}
logs=build-logs
rm -rf "$logs" && mkdir -p "$logs"
passed=0
failed=0
skipped=0
started=$SECONDS

# One line for a stage: its name, what came of it, the time it took and its log.
say() {  # stage result seconds log
  printf '%-16s %s (%d s; %s)\n' "$1:" "$2" "$3" "$4"
}

# Runs a build step into its log; a failure counts as one failed test and shows the log's end.
build_stage() {  # stage log command...
  local stage=$1 log=$2 begin=$SECONDS
  shift 2
  if "$@" >"$log" 2>&1; then
    say "$stage" ok $((SECONDS - begin)) "$log"
    return 0
  fi
  say "$stage" FAILED $((SECONDS - begin)) "$log"
  tail -n 15 "$log" | sed 's/^/    /'
  failed=$((failed + 1))
  return 1
}

# Counts a CTest run from its JUnit file: passed, failed, and skipped (a test that returned its
# SKIP_RETURN_CODE, or did not run); names the failures.
count_suite() {  # stage junit log seconds
  local counts
  counts=$(python3 - "$2" <<'EOF'
import sys, xml.etree.ElementTree as ET
try:
    cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
except (OSError, ET.ParseError):
    print("0 0 0")
    sys.exit()
passed = failed = skipped = 0
names = []
for case in cases:
    status = case.get("status", "run")
    if case.find("skipped") is not None or status in ("notrun", "disabled"):
        skipped += 1
    elif case.find("failure") is not None or case.find("error") is not None or status == "fail":
        failed += 1
        names.append(case.get("name"))
    else:
        passed += 1
print(passed, failed, skipped, *names[:20])
EOF
)
  read -r p f s names <<<"$counts"
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + s))
  local result="$p passed, $f failed"
  [ "$s" -gt 0 ] && result+=", $s skipped"
  say "$1" "$result" "$4" "$3"
  if [ "$f" -gt 0 ]; then
    for name in $names; do echo "    failed: $name"; done
  fi
  if [ $((p + f + s)) -eq 0 ]; then
    echo "    no test result was recorded; see the log"
    failed=$((failed + 1))
  fi
}

suite_stage() {  # stage build-dir [environment...]
  local stage=$1 dir=$2 begin=$SECONDS file=${1// /-}
  shift 2
  env "$@" ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
    --output-junit "$PWD/$logs/$file.xml" >"$logs/$file.log" 2>&1
  count_suite "$stage" "$logs/$file.xml" "$logs/$file.log" $((SECONDS - begin))
}

# --- The normal build ----------------------------------------------------------------------------
if build_stage "normal build" "$logs/normal-build.log" sh -c "
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCAST_TESTS=ON \
      -DVOCAST_BENCH=ON -DVOCAST_SANITIZE=OFF && cmake --build build -j $jobs"; then
  suite_stage "normal suite" build
fi

# --- The sanitizer build -------------------------------------------------------------------------
if build_stage "asan build" "$logs/asan-build.log" sh -c "
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOCAST_SANITIZE=ON \
      -DVOCAST_TESTS=ON -DVOCAST_BENCH=OFF && cmake --build build-asan -j $jobs"; then
  suite_stage "asan suite" build-asan ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

# --- The fuzz targets, side by side --------------------------------------------------------------
if ls fuzz/fuzz_*.cpp >/dev/null 2>&1 &&
   build_stage "fuzz build" "$logs/fuzz-build.log" sh -c "
    CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCAST_FUZZ=ON -DVOCAST_TESTS=OFF -DVOCAST_BENCH=OFF &&
    cmake --build build-fuzz -j $jobs"; then
  begin=$SECONDS
  declare -A fuzz_pids=()
  for target in build-fuzz/fuzz_*; do
    [ -x "$target" ] && [ -f "$target" ] || continue
    name=$(basename "$target")
    corpus="build-fuzz/corpus-$name"
    mkdir -p "$corpus"
    seeds=()
    [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
    "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 \
      -artifact_prefix="build-fuzz/$name-" "$corpus" "${seeds[@]}" >"$logs/$name.log" 2>&1 &
    fuzz_pids[$name]=$!
  done
  fuzz_passed=0
  fuzz_failed=()
  for name in "${!fuzz_pids[@]}"; do
    if wait "${fuzz_pids[$name]}"; then
      fuzz_passed=$((fuzz_passed + 1))
    else
      fuzz_failed+=("$name")
    fi
  done
  passed=$((passed + fuzz_passed))
  failed=$((failed + ${#fuzz_failed[@]}))
  say fuzz "${#fuzz_pids[@]} targets side by side, ${fuzz_seconds} s each: $fuzz_passed passed, ${#fuzz_failed[@]} failed" \
    $((SECONDS - begin)) "$logs/fuzz_*.log"
  for name in "${fuzz_failed[@]}"; do echo "    failed: $name ($logs/$name.log)"; done
fi

# --- arm64 and armhf under qemu-user -------------------------------------------------------------
# The toolchain file names the emulator: CTest starts the test programs under it, and the tests
# start the door's programs under it too. A test that cannot run there skips itself and says why.
for arch in $cross_arches; do
  if build_stage "$arch build" "$logs/$arch-build.log" sh -c "
      cmake -S . -B build-$arch -G Ninja --toolchain cmake/toolchain-$arch.cmake \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCAST_TESTS=ON -DVOCAST_BENCH=OFF \
        -DVOCAST_SANITIZE=OFF && cmake --build build-$arch -j $jobs"; then
    suite_stage "$arch suite" "build-$arch"
  fi
done

echo "all stages: $((SECONDS - started)) s"
if [ "$skipped" -gt 0 ]; then
  echo "$passed passed, $failed failed, $skipped skipped"
else
  echo "$passed passed, $failed failed"
fi
[ "$failed" -eq 0 ]
