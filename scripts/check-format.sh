#!/usr/bin/env bash
# Fails when a C or C++ source of the project is not as clang-format (with the project's
# .clang-format) would write it, and names each such file and line.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
format=${CLANG_FORMAT:-clang-format}
command -v "$format" >/dev/null || { echo "$format is not installed"; exit 1; }
mapfile -d '' files < <(find src tests bench fuzz examples -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.cc' \) -print0 2>/dev/null | sort -z)
[ ${#files[@]} -gt 0 ] || { echo "no sources found in $PWD"; exit 1; }
if ! "$format" --dry-run --Werror "${files[@]}"; then
  echo "Run: $format -i <file> on the files named above."
  exit 1
fi
