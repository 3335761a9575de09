#!/usr/bin/env bash
# Makes the releases that the release tests install, once per test run, with
# scripts/release.sh itself, pointed at the tests' site on loopback:
#   STATE/release/1.13/        version 1.13 signed by the publisher, with a
#                              time stamp from a loopback time-stamp service
#   STATE/release/1.14/        version 1.14 signed by the publisher, without
#   STATE/release/1.14-lookalike/  version 1.14 again, from other build and
#                              output folders, signed by another certificate
#                              under the same test root whose common name is
#                              the publisher's and whose organisation is not
#   STATE/release/1.14-stranger.exe  the 1.14 program signed by a certificate
#                              with another name under the same root
#   STATE/release/unsigned-1.14.exe, unsigned-1.14-again.exe
#                              the unsigned programs of the two 1.14 runs
# The publisher certificates are throw-away ones under the test root that
# http-setup.sh made. The releases' own setting of the expected publisher is
# a name that signs nothing: a signed program must expect its own signer.
# Usage: release-setup.sh STATE SITE_PORT [COMPILER_CACHE]
set -eu
state=$(cd "$1" && pwd); site_port=$2; cache=${3:-}
top=$(cd "$(dirname "$0")/../.." && pwd)
ca="$state/http-server"
[ -f "$ca/root.crt" ] && [ -f "$ca/root.key" ] || { echo "no test root in $ca" >&2; exit 1; }
dir="$state/release"
rm -rf "$dir"
mkdir -p "$dir/certificates"
cd "$dir/certificates"
quiet() { "$@" >/dev/null 2>&1; }
signer() {   # NAME SUBJECT: a code-signing certificate under the test root, and its chain
    quiet openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2"
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$1.ext"
    quiet openssl x509 -req -in "$1.csr" -CA "$ca/root.crt" -CAkey "$ca/root.key" -CAcreateserial \
        -CAserial "$1.srl" -out "$1.crt" -days 2 -extfile "$1.ext"
    cat "$1.crt" "$ca/root.crt" >"$1.chain"
}
signer publisher "/C=GB/O=Brindlecote Ltd/CN=Brindlecote"
signer lookalike "/C=GB/O=Lookalike Ltd/CN=Brindlecote"
signer stranger "/C=GB/O=Stranger Ltd/CN=Stranger"

# The time-stamp service: its own certificate under the test root.
quiet openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=Folvane Test Time Stamps"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' >tsa.ext
quiet openssl x509 -req -in tsa.csr -CA "$ca/root.crt" -CAkey "$ca/root.key" -CAcreateserial -CAserial tsa.srl \
    -out tsa.crt -days 2 -extfile tsa.ext
echo 01 >tsa.serial
cat >tsa.cnf <<CONFIG
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $PWD/tsa.serial
signer_cert = $PWD/tsa.crt
certs = $ca/root.crt
signer_key = $PWD/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CONFIG
python3 "$top/tests/support/timestamp-server.py" tsa.cnf "$dir/timestamp.port" </dev/null >/dev/null 2>&1 &
timestamp_server=$!
trap 'kill $timestamp_server 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -f "$dir/timestamp.port" ] && break; sleep 0.1; done
[ -f "$dir/timestamp.port" ] || { echo "the time-stamp service did not start" >&2; exit 1; }
timestamp_url="http://127.0.0.1:$(cat "$dir/timestamp.port")/"

export FOLVANE_SITE_HOST=localhost FOLVANE_SITE_PORT="$site_port" FOLVANE_DOWNLOAD_PATH=/site/
export FOLVANE_PUBLISHER="CN=Nobody Signs This, O=Nowhere, C=GB"
unset FOLVANE_TIMESTAMP_URL SOURCE_DATE_EPOCH
# The three builds compile the same sources with the same settings as the
# tests' build (only the resource script carries the version): with the
# compiler cache of that build, each takes from it every unit whose source,
# headers and options are the same, and compiles the others.
if [ -n "$cache" ] && command -v ccache >/dev/null 2>&1; then
    export CCACHE_DIR="$cache" CCACHE_DEPEND=1 CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
# The builds run at the lowest priority: the tests that run beside them drive
# Wine programs whose waits are timed, and they get the processor first.
release() {   # VERSION SIGNER NAME: one release run with its own build folder
    FOLVANE_RELEASE_BUILD_DIR="$dir/build-$3" nice -n 19 "$top/scripts/release.sh" "$1" "$2.chain" "$2.key" "$dir/$3" \
        >"$dir/$3.log" 2>&1 || { cat "$dir/$3.log" >&2; echo "release $1 ($3) failed" >&2; exit 1; }
}
FOLVANE_TIMESTAMP_URL=$timestamp_url release 1.13 publisher 1.13
release 1.14 publisher 1.14
release 1.14 lookalike 1.14-lookalike
cp "$dir/build-1.14/bin/Folvane.exe" "$dir/unsigned-1.14.exe"
cp "$dir/build-1.14-lookalike/bin/Folvane.exe" "$dir/unsigned-1.14-again.exe"
quiet osslsigncode sign -certs stranger.chain -key stranger.key -h sha256 -in "$dir/unsigned-1.14.exe" \
    -out "$dir/1.14-stranger.exe"
rm -rf "$dir"/build-*
echo "releases ready in $dir: $(cd "$dir" && echo */ *.exe)"
