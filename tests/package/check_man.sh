#!/usr/bin/env bash
# The manual pages render without a warning, and each names every option and command word that
# its program's usage text names.
#   check_man.sh VOCAST VOCAST_WATCH MAN_FOLDER
set -uo pipefail
vocast=$1 watch=$2 man_dir=$3
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for page in "$man_dir"/vocast.1 "$man_dir"/vocast-watch.1 "$man_dir"/vocast.ini.5; do
  [ -f "$page" ] || { fail "$page is missing"; continue; }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man -l $page warns: $warnings"
  warnings=$(groff -ww -t -man -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff -ww $page warns: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "SEE ALSO"; do
    grep -q "^$section\$" <<<"$text" || fail "$page has no $section section"
  done
  case $page in
    *.1) for section in "EXIT STATUS" EXAMPLES; do
           grep -q "^$section\$" <<<"$text" || fail "$page has no $section section"
         done ;;
  esac
done

# Each page's date is the release's, the newest entry of the changelog, whatever day it is built.
changelog=$(dirname "$0")/../../packaging/changelog
release=$(sed -n 's/^ -- .*>  \(.*\)$/\1/p' "$changelog" | head -n 1)
release_date=$(date -u -d "$release" +%Y-%m-%d) || fail "no release date in $changelog"
for page in "$man_dir"/vocast.1 "$man_dir"/vocast-watch.1 "$man_dir"/vocast.ini.5; do
  page_date=$(sed -n 's/^\.TH [^ ]* [^ ]* "\([^"]*\)".*/\1/p' "$page")
  [ "$page_date" = "$release_date" ] ||
    fail "$(basename "$page") is dated $page_date, the release $release_date"
done

# What each program's usage says: the door shows its note on a terminal and its help on --help
# (the check's on check --help), vocast-watch on --help.
door_usage=$(cd "$(mktemp -d)" && script -qec "$vocast" /dev/null </dev/null 2>&1 |
             sed 's/\x1b\[[0-9;?]*[A-Za-z]//g')
door_usage+=$'\n'$("$vocast" --help 2>&1)$'\n'$("$vocast" check --help 2>&1)
watch_usage=$("$watch" --help 2>&1)
# The check command's own usage line, shown for a word that is no node argument.
check_usage=$(cd "$(mktemp -d)" && "$vocast" check X 2>&1 </dev/null)
grep -q '^usage: vocast check' <<<"$check_usage" || fail "vocast check X showed no usage: $check_usage"
door_usage+=$'\n'"$check_usage"
[ -n "$door_usage" ] || fail "the door showed no usage text"
[ -n "$watch_usage" ] || fail "vocast-watch --help showed nothing"

# Every --option of a usage text, and the command words the door's usage names.
check_named() {  # page usage
  local page=$1 usage=$2 rendered word
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$page" 2>/dev/null)
  for word in $(grep -oE -- '--[a-z][a-z_]*' <<<"$usage" | sort -u); do
    grep -qF -- "$word" <<<"$rendered" || fail "$(basename "$page") does not name $word"
  done
}
check_named "$man_dir/vocast.1" "$door_usage"
check_named "$man_dir/vocast-watch.1" "$watch_usage"
if grep -qw check <<<"$door_usage"; then
  grep -q 'vocast check' <(LC_ALL=C.UTF-8 man -E UTF-8 -l "$man_dir/vocast.1" 2>/dev/null) ||
    fail "vocast.1 does not name the check command"
fi

[ "$failed" -eq 0 ] && echo "manual pages: clean, every option of the usage texts named"
exit "$failed"
