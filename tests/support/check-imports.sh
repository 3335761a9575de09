#!/usr/bin/env bash
# Fails when the executable imports a library that must be loaded at run time,
# or a compiler run-time library that must be linked statically.
set -eu
objdump=$1; exe=$2
dlls=$("$objdump" -p "$exe" | sed -n 's/.*DLL Name: //p')
echo "imports: $(echo $dlls)"
bad=$(echo "$dlls" | grep -i -E 'wininet|msxml|dbghelp|uxtheme|userenv|shfolder|msimg32|libstdc|libgcc|winpthread|comctl32' || true)
if [ -n "$bad" ]; then echo "forbidden imports: $(echo $bad)"; exit 1; fi
