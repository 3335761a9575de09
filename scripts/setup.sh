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
fonts-wine xvfb x11-apps x11-utils imagemagick googletest dpkg-dev osslsigncode openssl python3 xauth"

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

# Debian's UnZip sources (with Debian's patches applied by dpkg-source).
src_list=/etc/apt/sources.list.d/folvane-src.sources
if [ ! -f "$src_list" ]; then
    cat > /tmp/folvane-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    $SUDO cp /tmp/folvane-src.sources "$src_list"
    $SUDO apt-get update -qq
fi
echo "setup: done"
