#!/usr/bin/env bash
# Fails when a floor includes a header from a floor above it. From the ground up: host, then line
# and sysop (the sysop's console, keys and watch socket), term, gamedata, door, then castle, the
# game the door runs. Each folder may include only the
# folders named for it.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}/src"

declare -A allowed=(
  [host]="host"
  [line]="host line"
  [sysop]="host sysop"
  [term]="host line sysop term"
  [gamedata]="host line sysop term gamedata"
  [door]="host line sysop term gamedata door"
)

failed=0
for floor in host line sysop term gamedata door; do
  [ -d "$floor" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    header=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"${rest#*:}")
    folder=${header%%/*}
    [ "$folder" = "$header" ] && continue  # a header beside the file, no folder
    case " ${allowed[$floor]} " in
      *" $folder "*) ;;
      *)
        echo "src/$file:$line: $floor/ includes $header (a $floor/ file may include only: ${allowed[$floor]})"
        failed=1
        ;;
    esac
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$floor" || true)
done
exit "$failed"
