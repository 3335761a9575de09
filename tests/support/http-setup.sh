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
# A second HTTPS host of the same server, as a maker's download network
# would be, with a certificate of its own under the test root. Wine resolves
# names through the machine, never through the prefix's hosts file, so the
# second name of loopback is its address; the certificate names it as its
# common name, which is what Wine's name check compares an address with.
cdnHost=127.0.0.1
quiet openssl req -newkey rsa:2048 -nodes -keyout cdn.key -out cdn.csr -subj "/CN=$cdnHost"
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >cdn.ext
quiet openssl x509 -req -in cdn.csr -CA root.crt -CAkey root.key -CAcreateserial -out cdn.crt -days 2 \
    -extfile cdn.ext
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout untrusted.key -out untrusted.crt -days 2 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost"
openssl x509 -in root.crt -outform DER -out root.der

# Update files for the updater's tests, in site/ (served under /site/): one
# stand-in program (whose version block says 2.0) signed by a throw-away publisher with the subject
# "CN=Brindlecote, O=Brindlecote Ltd, C=GB" under the test root (the subject
# a test build expects), and the ways such a file can fail: unsigned, another
# publisher, a self-signed certificate with the right subject, a byte
# changed after signing, and signers that only look like the publisher.
mkdir -p site
publisherSubject="/C=GB/O=Brindlecote Ltd/CN=Brindlecote"
signer() {   # NAME SUBJECT [USAGE]: a certificate under the test root, for code signing unless told
    quiet openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2"
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' \
        "${3:-codeSigning}" >"$1.ext"
    quiet openssl x509 -req -in "$1.csr" -CA root.crt -CAkey root.key -CAcreateserial -out "$1.crt" -days 2 \
        -extfile "$1.ext"
}
signer publisher "$publisherSubject"
signer other "/CN=Other Publisher"
signer serverauth "$publisherSubject" serverAuth
signer onlyo "/C=GB/O=Brindlecote Ltd"
signer othero "/C=GB/O=Evil Corp/CN=Brindlecote"
# Subjects that no command line spells: a common name with a NUL inside
# ("Brindlecote" NUL "Evil"), the publisher's name written all in
# PrintableString or all in BMPString (as other authorities write it), and
# the same with a blank or a NUL after the common name. Made with Python's
# cryptography package.
python3 - <<'PYTHON' || true
import datetime
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.name import _ASN1Type
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
root = x509.load_pem_x509_certificate(open("root.crt", "rb").read())
rootKey = serialization.load_pem_private_key(open("root.key", "rb").read(), None)
now = datetime.datetime.utcnow()
def make(file, common, kind=None, ends=now + datetime.timedelta(days=2)):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    typed = (lambda oid, value: x509.NameAttribute(oid, value, _type=kind)) if kind else x509.NameAttribute
    name = x509.Name([typed(NameOID.COUNTRY_NAME, "GB"), typed(NameOID.ORGANIZATION_NAME, "Brindlecote Ltd"),
                      typed(NameOID.COMMON_NAME, common)])
    certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(root.subject)
                   .public_key(key.public_key()).serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(hours=1)).not_valid_after(ends)
                   .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=False)
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CODE_SIGNING]), critical=False)
                   .sign(rootKey, hashes.SHA256()))
    open(file + ".crt", "wb").write(certificate.public_bytes(serialization.Encoding.PEM))
    open(file + ".key", "wb").write(key.private_bytes(serialization.Encoding.PEM,
                                                      serialization.PrivateFormat.TraditionalOpenSSL,
                                                      serialization.NoEncryption()))
make("nulcn", "Brindlecote\x00Evil")
make("printable", "Brindlecote", _ASN1Type.PrintableString)
make("bmp", "Brindlecote", _ASN1Type.BMPString)
make("spaced", "Brindlecote ", _ASN1Type.PrintableString)
make("trailnul", "Brindlecote\x00")
make("expiring", "Brindlecote", ends=now + datetime.timedelta(seconds=12))
PYTHON
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout selfsigned.key -out selfsigned.crt -days 2 \
    -subj "$publisherSubject" -addext "extendedKeyUsage=codeSigning"
standin="$bin/standins/RecordArgs.exe"
if [ -f "$standin" ]; then
    sign() { quiet osslsigncode sign -certs "$1.crt" -key "$1.key" -in "${3:-$standin}" -out "site/$2"; }
    sign publisher signed.exe
    sign other other.exe
    sign selfsigned selfsigned.exe
    sign serverauth serverauth.exe
    sign onlyo onlyo.exe
    sign othero othero.exe
    for name in nulcn printable bmp spaced trailnul; do
        [ -f $name.crt ] && sign $name $name.exe
    done
    # The program of an older release (its version block says 1.0), and a
    # program without a version block.
    sign publisher old.exe "$bin/standins/OldRecordArgs.exe"
    sign publisher noversion.exe "$bin/standins/Recorder.exe"
    # A publisher's certificate that ends seconds from now: one program it
    # signed with an RFC 3161 time stamp from a loopback time-stamp service
    # (its own certificate under the test root), one with a stamp from a
    # service nobody trusts (a self-signed certificate), one without; then
    # the certificate is let expire.
    if [ -f expiring.crt ]; then
        stamped() {   # TSA OUTPUT: signs with a stamp from a service with the certificate TSA.crt
            echo 01 >"$1.serial"
            printf '[ tsa ]\ndefault_tsa = c\n[ c ]\nserial = %s/%s.serial\nsigner_cert = %s/%s.crt\ncerts = %s/%s.crt\nsigner_key = %s/%s.key\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha1, sha256, sha384, sha512\naccuracy = secs:1\nordering = yes\ntsa_name = yes\ness_cert_id_chain = no\ness_cert_id_alg = sha256\n' \
                "$PWD" "$1" "$PWD" "$1" "$PWD" "$1" "$PWD" "$1" >"$1.cnf"
            rm -f "$1.port"
            python3 "$here/timestamp-server.py" "$1.cnf" "$1.port" </dev/null >/dev/null 2>&1 &
            local service=$!
            for _ in $(seq 1 100); do [ -f "$1.port" ] && break; sleep 0.1; done
            quiet osslsigncode sign -certs expiring.crt -key expiring.key -ts "http://127.0.0.1:$(cat "$1.port")/" \
                -in "$standin" -out "site/$2" || true
            kill $service 2>/dev/null || true
        }
        tsaExt='basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n'
        quiet openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=Folvane Test Time Stamps"
        printf "$tsaExt" >tsa.ext
        quiet openssl x509 -req -in tsa.csr -CA root.crt -CAkey root.key -CAcreateserial -out tsa.crt -days 2 \
            -extfile tsa.ext
        quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout roguetsa.key -out roguetsa.crt -days 2 \
            -subj "/CN=Folvane Test Time Stamps" -addext "extendedKeyUsage=critical,timeStamping" \
            -addext "keyUsage=critical,digitalSignature"
        stamped tsa stamped.exe
        stamped roguetsa roguestamped.exe
        sign expiring unstamped.exe
        # Until the certificate has ended.
        python3 -c 'import datetime, sys, time
from cryptography import x509
end = x509.load_pem_x509_certificate(open(sys.argv[1], "rb").read()).not_valid_after
wait = (end - datetime.datetime.utcnow()).total_seconds() + 1.5
time.sleep(max(0, wait))' expiring.crt
    fi
    cp "$standin" site/unsigned.exe
    sign publisher tampered.exe
    # One byte of the code, far from the signature, turned around.
    python3 -c 'import sys; p = sys.argv[1]; b = bytearray(open(p, "rb").read()); b[0x400] ^= 0xFF; open(p, "wb").write(b)' \
        site/tampered.exe
    # Archives: the signed program with a data file in a folder, and the
    # ways an archive can fail to deliver what it is offered for.
    python3 - site <<'PYTHON'
import struct, sys, zipfile, zlib
site = sys.argv[1]
signed = open(site + "/signed.exe", "rb").read()
unsigned = open(site + "/unsigned.exe", "rb").read()
def archive(name, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(site + "/" + name, "w", method) as out:
        for entry, data in entries:
            if entry.endswith("/"):
                out.mkdir(entry.rstrip("/"))
            else:
                out.writestr(entry, data)
archive("update.zip", [("Folvane.exe", signed), ("lang/de.txt", "deutsch")])
archive("unsigned.zip", [("lang/de.txt", "deutsch"), ("Folvane.exe", unsigned)])
archive("script.zip", [("Folvane.exe", signed), ("run.cmd", "@echo off")])
archive("missing.zip", [("readme.txt", "no program here")])
archive("folder.zip", [("Folvane.exe/", b""), ("Folvane.exe/readme.txt", "a folder, not a file")])
archive("pif.zip", [("Folvane.exe", signed), ("x.pif", unsigned)])
archive("old.zip", [("Folvane.exe", open(site + "/old.exe", "rb").read()), ("lang/de.txt", "deutsch")])
archive("many.zip", [("Folvane.exe", signed)] + [("e/%04d.txt" % i, "") for i in range(2000)])
# A 200 MiB file listed before the program.
archive("bigfirst.zip", [("big.dat", bytes(200 * 1024 * 1024)), ("Folvane.exe", signed)])
# Exactly 1,000 entries: the program and 999 data files.
archive("thousand.zip", [("Folvane.exe", signed)] + [("e/%04d.txt" % i, "new %d" % i) for i in range(999)])
# 3 x 100 MiB of zeros in about 300 KiB.
zeros = bytes(100 * 1024 * 1024)
archive("bomb.zip", [("Folvane.exe", signed), ("a.dat", zeros), ("b.dat", zeros), ("c.dat", zeros)])
# An entry that lists 1,000 bytes and inflates to 32 MiB.
archive("liar.zip", [("Folvane.exe", signed), ("big.dat", bytes(32 * 1024 * 1024))])
data = bytearray(open(site + "/liar.zip", "rb").read())
for signature, offset in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
    at = data.find(signature)
    while at >= 0:
        nameLength = struct.unpack_from("<H", data, at + (26 if signature == b"PK\x03\x04" else 28))[0]
        nameAt = at + (30 if signature == b"PK\x03\x04" else 46)
        if bytes(data[nameAt:nameAt + nameLength]) == b"big.dat":
            struct.pack_into("<I", data, at + offset, 1000)
        at = data.find(signature, at + 4)
open(site + "/liar.zip", "wb").write(bytes(data))
PYTHON
fi

setsid python3 "$here/http-server.py" "$dir" --site-port "$site_port" --cdn-host "$cdnHost" </dev/null >"$dir/server.log" 2>&1 &
echo $! >"$dir/server.pid"
for _ in $(seq 1 100); do [ -f "$dir/ports.txt" ] && break; sleep 0.1; done
[ -f "$dir/ports.txt" ] || { echo "web server did not start" >&2; cat "$dir/server.log" >&2; exit 1; }

"$here/run-in-prefix.sh" "$state" en_US.UTF-8 "$bin/standins/AddRootCertificate.exe" 'http-server\root.der'
echo "web server ready: $(tr '\n' ' ' <"$dir/ports.txt")"
