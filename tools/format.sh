#!/bin/sh
# Formats the tracked C++ files with the root .clang-format; with --check, lists the files that
# differ and fails instead of changing them.
cd "$(dirname "$0")/.." || exit 1
files=$(git ls-files '*.cpp' '*.h' '*.hpp' 2>/dev/null)
[ -n "$files" ] || files=$(find app engine scripts server tests tools benches -name '*.cpp' -o -name '*.h' 2>/dev/null)
if [ "$1" = "--check" ]; then
    # clang-format names each file that differs in its warnings; several run side by side.
    bad=$(echo "$files" | xargs -P 4 -n 16 clang-format --dry-run -Werror 2>&1 |
          sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' | sort -u)
    [ -z "$bad" ] && exit 0
    echo "not formatted (run make format):"
    for f in $bad; do echo "  $f"; done
    exit 1
fi
# shellcheck disable=SC2086
echo "$files" | xargs clang-format -i
