#!/usr/bin/env bash
# Starts the tests' web server for a test run: makes a throw-away test root,
# a server certificate for localhost signed by it and an untrusted one, adds
# the root to the test prefix's local-machine ROOT store (never the machine's
# own trust store), and starts tests/support/http-server.py on loopback.
# Usage: http-setup.sh STATE BIN [SITE_PORT]   (BIN holds standins/AddRootCertificate.exe;
# SITE_PORT is the fixed HTTPS port that the test build uses as its maker's site)
set -eu
state=$1; bin=$2; site_port=${3:-0}
here=$(cd "$(dirname "$0")" && pwd)
dir="$state/http-server"
"$here/http-cleanup.sh" "$state" || true
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
quiet() { "$@" >/dev/null 2>&1; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.crt -days 2 \
    -subj "/CN=Folvane Test Root $$" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
quiet openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost"
printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
quiet openssl x509 -req -in server.csr -CA root.crt -CAkey root.key -CAcreateserial -out server.crt -days 2 \
    -extfile server.ext
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout untrusted.key -out untrusted.crt -days 2 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost"
openssl x509 -in root.crt -outform DER -out root.der

# Update files for the updater's tests, in site/ (served under /site/): one
# stand-in program signed by a throw-away publisher "Brindlecote" under the
# test root, and the ways such a file can fail: unsigned, another publisher,
# a self-signed certificate with the right name, a byte changed after signing.
mkdir -p site
signer() {   # NAME SUBJECT: a code-signing certificate under the test root
    quiet openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2"
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$1.ext"
    quiet openssl x509 -req -in "$1.csr" -CA root.crt -CAkey root.key -CAcreateserial -out "$1.crt" -days 2 \
        -extfile "$1.ext"
}
signer publisher "Brindlecote"
signer other "Other Publisher"
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout selfsigned.key -out selfsigned.crt -days 2 \
    -subj "/CN=Brindlecote" -addext "extendedKeyUsage=codeSigning"
standin="$bin/standins/RecordArgs.exe"
if [ -f "$standin" ]; then
    sign() { quiet osslsigncode sign -certs "$1.crt" -key "$1.key" -in "$standin" -out "site/$2"; }
    sign publisher signed.exe
    sign other other.exe
    sign selfsigned selfsigned.exe
    cp "$standin" site/unsigned.exe
    sign publisher tampered.exe
    # One byte of the code, far from the signature, turned around.
    python3 -c 'import sys; p = sys.argv[1]; b = bytearray(open(p, "rb").read()); b[0x400] ^= 0xFF; open(p, "wb").write(b)' \
        site/tampered.exe
    # Archives: the signed program with a data file in a folder, and one
    # whose program is unsigned.
    python3 - site <<'PYTHON'
import sys, zipfile
site = sys.argv[1]
signed = open(site + "/signed.exe", "rb").read()
unsigned = open(site + "/unsigned.exe", "rb").read()
with zipfile.ZipFile(site + "/update.zip", "w") as archive:
    archive.writestr("Folvane.exe", signed)
    archive.writestr("lang/de.txt", "deutsch")
with zipfile.ZipFile(site + "/unsigned.zip", "w") as archive:
    archive.writestr("lang/de.txt", "deutsch")
    archive.writestr("Folvane.exe", unsigned)
with zipfile.ZipFile(site + "/script.zip", "w") as archive:
    archive.writestr("Folvane.exe", signed)
    archive.writestr("run.cmd", "@echo off")
PYTHON
fi

setsid python3 "$here/http-server.py" "$dir" --site-port "$site_port" </dev/null >"$dir/server.log" 2>&1 &
echo $! >"$dir/server.pid"
for _ in $(seq 1 100); do [ -f "$dir/ports.txt" ] && break; sleep 0.1; done
[ -f "$dir/ports.txt" ] || { echo "web server did not start" >&2; cat "$dir/server.log" >&2; exit 1; }

"$here/run-in-prefix.sh" "$state" en_US.UTF-8 "$bin/standins/AddRootCertificate.exe" 'http-server\root.der'
echo "web server ready: $(tr '\n' ' ' <"$dir/ports.txt")"
