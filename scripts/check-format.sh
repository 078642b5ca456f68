#!/usr/bin/env bash
# Fails when a C or C++ source differs from the project's clang-format style.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format missing"; exit 1; }
files=$(git ls-files '*.cc' '*.c' '*.h' 2>/dev/null || true)
[ -z "$files" ] && exit 0
# shellcheck disable=SC2086
if ! clang-format --dry-run --Werror $files 2>/tmp/sentrel-format.log; then
  echo "Formatting differs; run: clang-format -i \$(git ls-files '*.cc' '*.c' '*.h')"
  head -20 /tmp/sentrel-format.log
  exit 1
fi
