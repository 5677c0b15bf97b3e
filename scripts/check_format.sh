#!/usr/bin/env bash
# Fails when a C++ file of ours differs from what clang-format makes of it (.clang-format at the
# root). `scripts/check_format.sh --fix` formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' 2>/dev/null || true)
if ((${#files[@]} == 0)); then
  mapfile -t files < <(find src sim tests bench fuzz \( -name '*.cpp' -o -name '*.hpp' \) | sort)
fi
if [[ "${1:-}" == "--fix" ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/tavrin-format.$$; then
  grep -E '^[^ ].*: (error|warning):' /tmp/tavrin-format.$$ | cut -d: -f1 | sort -u |
    sed 's/^/not formatted: /' >&2
  rm -f /tmp/tavrin-format.$$
  echo "format check: FAILED (scripts/check_format.sh --fix formats them)" >&2
  exit 1
fi
rm -f /tmp/tavrin-format.$$
echo "format check: ${#files[@]} files formatted as .clang-format says"
