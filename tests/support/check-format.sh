#!/usr/bin/env bash
# Fails when a C++ file of the program or of its tests differs from the
# project's one style (.clang-format at the top), naming each file and line.
# Usage: check-format.sh SOURCE_ROOT [CLANG_FORMAT]
set -u
root=$1; tool=${2:-clang-format}
cd "$root"
# The style file is read as clang-format 14 reads it; other versions format
# some constructs differently.
version=$("$tool" --version 2>/dev/null) || { echo "format: no $tool (scripts/setup.sh installs it)"; exit 1; }
case $version in
    *" version 14."*) ;;
    *) echo "format: $tool is not clang-format 14: $version"; exit 1 ;;
esac
files=$(find foundation ui machine net update diagnostics app tests -type f 2>/dev/null \( -name '*.cpp' -o -name '*.h' \) | sort)
[ -n "$files" ] || { echo "format: no sources under $root"; exit 1; }
out=$(echo "$files" | xargs "$tool" --style=file --dry-run --Werror 2>&1)
code=$?
if [ "$code" != 0 ]; then
    # One line per file: how many places differ, and the first of them.
    places=$(echo "$out" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (error|warning):' | cut -d: -f1,2)
    echo "$places" | awk -F: '{ if (!($1 in first)) { first[$1] = $2; order[n++] = $1 } count[$1]++ }
        END { for (i = 0; i < n; i++) printf "format: %s: %d places, first at line %s\n", order[i], count[order[i]], first[order[i]] }'
    echo "format: $(echo "$places" | cut -d: -f1 | sort -u | wc -l) of $(echo "$files" | wc -l) files differ from .clang-format (clang-format -i FILE mends one)"
    exit 1
fi
echo "format: $(echo "$files" | wc -l) files as .clang-format says"
