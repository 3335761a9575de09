#!/usr/bin/env bash
# Fails when the executable imports any library that is not on this list.
# Windows resolves imports before any of the program's code runs, and it
# looks for a library that is not on its list of known libraries (KnownDLLs)
# in the program's folder first: the Downloads folder, for a downloaded
# program. So only known libraries may be imported, each on the list of
# Windows 7 and of Windows 10 alike; every other one (version, wintrust,
# crypt32, WinINet, MSXML, dbghelp, uxtheme, comctl32, ...) is loaded at run
# time from the system folder, and no compiler run-time library is imported
# at all (it is linked statically). The shell, known as it is, is loaded at
# run time too: the start does without it, and it is among the costliest
# libraries to load.
set -eu
objdump=$1; exe=$2
allowed="
kernel32.dll  files, processes, memory, the loader itself
user32.dll    windows, dialogs, messages
gdi32.dll     fonts, bitmaps, painting
advapi32.dll  registry, security descriptors, CryptoAPI of the log
ole32.dll     COM for MSXML and WMI
oleaut32.dll  BSTR and VARIANT of those COM calls
msvcrt.dll    the C run-time of MinGW
"
dlls=$("$objdump" -p "$exe" | sed -n 's/.*DLL Name: //p')
echo "imports: $(echo $dlls)"
names=$(echo "$allowed" | awk 'NF { print tolower($1) }')
bad=""
for dll in $dlls; do
    lower=$(echo "$dll" | tr 'A-Z' 'a-z')
    echo "$names" | grep -qxF "$lower" || bad="$bad $dll"
done
if [ -n "$bad" ]; then echo "imports not on the list of known libraries:$bad"; exit 1; fi
