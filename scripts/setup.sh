#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian machine, as root.
# Safe to run again: it installs only what is missing.
set -euo pipefail

need_root() {
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
            echo "setup: run as root (or install sudo)" >&2; exit 1; fi
    else SUDO=; fi
}

PACKAGES="g++-mingw-w64-i686 mingw-w64-tools cmake make ninja-build wine wine32:i386 wine64 \
fonts-wine xvfb x11-apps x11-utils imagemagick googletest dpkg-dev osslsigncode openssl python3 xauth \
clang-format ccache llvm"

missing() {
    local m=""
    for p in $PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || m="$m $p"
    done
    echo "$m"
}

need_root
todo=$(missing)
if [ -n "$todo" ]; then
    echo "setup: installing$todo"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends $todo
fi

# Debian's UnZip sources (with Debian's patches applied by dpkg-source). The
# deb-src entries mirror the machine's own configured Debian sources: the same
# URIs, suites, components and keyring, whatever mirror the machine uses.
src_list=/etc/apt/sources.list.d/folvane-src.sources
deb_sources_as_src() {
    # deb822 files: copy every stanza whose Types include "deb".
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != "$src_list" ] || continue
        awk '
            function flush() {
                if (isdeb && body != "") printf "Types: deb-src\n%s\n", body
                body = ""; isdeb = 0
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1; next }
            /^(Enabled|Architectures):/ { next }
            { body = body $0 "\n" }
            END { flush() }
        ' "$f"
    done
    # One-line format: "deb [options] URI suite components..."
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk '
            $1 != "deb" { next }
            {
                i = 2; signed = ""
                if ($2 ~ /^\[/) {
                    for (; i <= NF; i++) {
                        o = $i; gsub(/[\[\]]/, "", o)
                        if (o ~ /^signed-by=/) { sub(/^signed-by=/, "", o); signed = o }
                        if ($i ~ /\]$/) { i++; break }
                    }
                }
                uri = $i; suite = $(i + 1); comps = ""
                for (j = i + 2; j <= NF; j++) comps = comps (comps == "" ? "" : " ") $j
                printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uri, suite, comps
                if (signed != "") printf "Signed-By: %s\n", signed
                printf "\n"
            }
        ' "$f"
    done
}
if [ ! -f "$src_list" ]; then
    entries=$(deb_sources_as_src)
    if [ -z "$entries" ]; then
        echo "setup: no deb entries in the machine's apt sources to derive deb-src entries from" >&2
        exit 1
    fi
    printf '%s\n' "$entries" > /tmp/folvane-src.sources
    $SUDO cp /tmp/folvane-src.sources "$src_list"
    $SUDO apt-get update -qq
fi
# Info-ZIP UnZip as a static library for the cross compiler, built from
# Debian's source package outside the repository. The newest revision's
# source description may be missing from the archive, so the release that the
# program was built against is the fallback. Debian's CVE-2019-13232 patch
# calls readbuf without the global-context argument in three places, which
# only the reentrant Windows library build notices; the argument is added.
# The library is compiled for size, each function in its own section so
# that the program's link drops what it does not call, and without unwind
# tables (the program has no exceptions). The flags are kept beside the
# library; a library built with other flags is built again.
unzip_cache=${FOLVANE_UNZIP_CACHE:-/var/cache/folvane/unzip-os}
unzip_lib="$unzip_cache/unzip-6.0/libunzip32.a"
unzip_flags="-Os -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables"
unzip_stamp="$unzip_cache/flags.txt"
if [ ! -d "$unzip_cache/unzip-6.0" ]; then
    echo "setup: fetching the Info-ZIP UnZip sources into $unzip_cache"
    $SUDO rm -rf "$unzip_cache"
    $SUDO mkdir -p "$unzip_cache"
    fetch_unzip() { (cd "$unzip_cache" && $SUDO apt-get source -qq "$1" >/dev/null 2>&1); }
    if ! fetch_unzip unzip || [ ! -d "$unzip_cache/unzip-6.0" ]; then
        $SUDO rm -rf "$unzip_cache"/*
        fetch_unzip unzip=6.0-28 || { echo "setup: could not fetch the UnZip sources" >&2; exit 1; }
    fi
    $SUDO sed -i 's/readbuf((char \*)buf, /readbuf(__G__ (char *)buf, /' "$unzip_cache/unzip-6.0/extract.c"
fi
if [ ! -f "$unzip_lib" ] || [ "$(cat "$unzip_stamp" 2>/dev/null)" != "$unzip_flags" ]; then
    echo "setup: building Info-ZIP UnZip in $unzip_cache ($unzip_flags)"
    $SUDO rm -f "$unzip_stamp"
    (cd "$unzip_cache/unzip-6.0" && $SUDO make -s -f win32/Makefile.gcc clean >/dev/null 2>&1 || true
     $SUDO make -s -f win32/Makefile.gcc CC=i686-w64-mingw32-gcc AR=i686-w64-mingw32-ar \
        RC=i686-w64-mingw32-windres NOASM=1 CC_SPEED_OPT="$unzip_flags" lib >"$unzip_cache/build.log" 2>&1) || {
        echo "setup: the UnZip library did not build; see $unzip_cache/build.log" >&2; exit 1; }
    [ -f "$unzip_lib" ] || { echo "setup: no $unzip_lib after the build" >&2; exit 1; }
    echo "$unzip_flags" | $SUDO tee "$unzip_stamp" >/dev/null
fi
echo "setup: done"
