#!/usr/bin/env bash
# Makes a release: builds Folvane.exe as VERSION, signs it with the
# publisher's certificate and key, and writes into OUTDIR what the update
# service serves for that version:
#   Folvane.exe      the signed program
#   Folvane.zip      an archive that holds the signed program
#   update.xml       the update answer that offers Folvane.exe
#   update-zip.xml   the update answer that offers Folvane.zip
# and prints the SHA-256 of every file it wrote.
#
# Usage: scripts/release.sh VERSION CERT KEY OUTDIR
#   VERSION  major.minor, each 0 to 255 (1.14)
#   CERT     the publisher's certificate chain (PEM), the signer's certificate first
#   KEY      the publisher's private key (PEM)
#   OUTDIR   a new or empty folder
#
# Settings from the environment, each optional:
#   FOLVANE_SITE_HOST, FOLVANE_SITE_PORT, FOLVANE_PUBLISHER
#                          the build settings of the same names (the maker's
#                          web site, and the expected signer for an unsigned
#                          build); the build's defaults otherwise
#   FOLVANE_DOWNLOAD_PATH  where on that site the files are served
#                          (default /downloads/folvane/VERSION/)
#   FOLVANE_TIMESTAMP_URL  an RFC 3161 time-stamp service; without it the
#                          signature carries no time stamp
#   FOLVANE_KEY_PASSWORD_FILE  a file holding the key's password
#   FOLVANE_RELEASE_BUILD_DIR  the build folder to use (new or empty; kept);
#                          otherwise a temporary one, removed at the end
#
# The link time stamp is the time of the source's last commit
# (SOURCE_DATE_EPOCH when it is set), so two runs from the same commit give
# the same unsigned program byte for byte.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)

fail() {
    echo "release: $*" >&2
    exit 1
}

[ $# -eq 4 ] || fail "usage: scripts/release.sh VERSION CERT KEY OUTDIR"
version=$1; cert=$2; key=$3; out=$4

# The same rule as the build's: two numbers without leading zeros, each a byte.
[[ $version =~ ^(0|[1-9][0-9]{0,2})\.(0|[1-9][0-9]{0,2})$ ]] && [ "${BASH_REMATCH[1]}" -le 255 ] \
    && [ "${BASH_REMATCH[2]}" -le 255 ] || fail "VERSION must be major.minor (each 0 to 255), not '$version'"
[ -r "$cert" ] || fail "cannot read the certificate chain $cert"
[ -r "$key" ] || fail "cannot read the key $key"
empty_or_new() { [ ! -e "$1" ] || { [ -d "$1" ] && [ -z "$(ls -A "$1")" ]; }; }
empty_or_new "$out" || fail "OUTDIR $out must be a new or empty folder"
download_path=${FOLVANE_DOWNLOAD_PATH:-/downloads/folvane/$version/}
[[ $download_path =~ ^/([A-Za-z0-9._~-]+/)*$ ]] && [[ $download_path != *"/../"* ]] \
    || fail "FOLVANE_DOWNLOAD_PATH must be a folder path such as /downloads/, not '$download_path'"
password=()
if [ -n "${FOLVANE_KEY_PASSWORD_FILE:-}" ]; then password=(-readpass "$FOLVANE_KEY_PASSWORD_FILE"); fi
timestamp=()
if [ -n "${FOLVANE_TIMESTAMP_URL:-}" ]; then timestamp=(-ts "$FOLVANE_TIMESTAMP_URL"); fi

"$top/scripts/setup.sh" >/dev/null

build=${FOLVANE_RELEASE_BUILD_DIR:-}
if [ -n "$build" ]; then
    empty_or_new "$build" || fail "FOLVANE_RELEASE_BUILD_DIR $build must be a new or empty folder"
else
    build=$(mktemp -d "${TMPDIR:-/tmp}/folvane-release.XXXXXXXX")
    trap 'rm -rf "$build"' EXIT
fi
mkdir -p "$build" "$out"
build=$(cd "$build" && pwd)
out=$(cd "$out" && pwd)

# Build: tests off, the version and the site settings given, the link time
# stamp fixed.
settings=(-DFOLVANE_TESTS=OFF "-DFOLVANE_VERSION=$version")
for name in FOLVANE_SITE_HOST FOLVANE_SITE_PORT FOLVANE_PUBLISHER; do
    if [ -n "${!name+set}" ]; then settings+=("-D$name=${!name}"); fi
done
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH
BUILD_DIR="$build" "$top/scripts/build.sh" "${settings[@]}" >"$build/release-build.log" 2>&1 \
    || { cat "$build/release-build.log" >&2; fail "the build failed"; }
unsigned="$build/bin/Folvane.exe"
[ -f "$unsigned" ] || fail "the build made no $unsigned"

# What the build was configured with: the answer's addresses use the same site.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
host=$(cached FOLVANE_SITE_HOST)
port=$(cached FOLVANE_SITE_PORT)
publisher=$(cached FOLVANE_PUBLISHER)
[[ $host =~ ^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$ ]] || fail "FOLVANE_SITE_HOST '$host' is no host name"
site="https://$host"
if [ "$port" != 443 ]; then site="$site:$port"; fi

osslsigncode sign -certs "$cert" -key "$key" "${password[@]}" -h sha256 -n "Folvane Helper" -i "$site/" \
    "${timestamp[@]}" -in "$unsigned" -out "$out/Folvane.exe" >"$build/release-sign.log" 2>&1 \
    || { cat "$build/release-sign.log" >&2; fail "signing failed"; }

# The archive, the two answers, with the question texts in every language
# the program has (by the two-letter names that Windows gives them).
python3 - "$out" "$version" "$site$download_path" "$SOURCE_DATE_EPOCH" <<'PYTHON'
import sys, time, zipfile
from xml.sax.saxutils import escape

out, version, address, stamp = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

# language: (question that offers the update, question that offers the restart)
texts = {
    "da": ("Folvane Helper {v} er tilgængelig. Vil du hente og installere den nu?",
           "Folvane Helper {v} er installeret. Vil du genstarte programmet nu?"),
    "de": ("Folvane Helper {v} ist verfügbar. Möchten Sie es jetzt herunterladen und installieren?",
           "Folvane Helper {v} ist installiert. Möchten Sie es jetzt neu starten?"),
    "el": ("Το Folvane Helper {v} είναι διαθέσιμο. Θέλετε να το κατεβάσετε και να το εγκαταστήσετε τώρα;",
           "Το Folvane Helper {v} εγκαταστάθηκε. Θέλετε να το επανεκκινήσετε τώρα;"),
    "en": ("Folvane Helper {v} is available. Do you want to download and install it now?",
           "Folvane Helper {v} has been installed. Do you want to restart it now?"),
    "es": ("Folvane Helper {v} está disponible. ¿Desea descargarlo e instalarlo ahora?",
           "Folvane Helper {v} se ha instalado. ¿Desea reiniciarlo ahora?"),
    "fr": ("Folvane Helper {v} est disponible. Voulez-vous le télécharger et l'installer maintenant ?",
           "Folvane Helper {v} est installé. Voulez-vous le redémarrer maintenant ?"),
    "it": ("Folvane Helper {v} è disponibile. Scaricarlo e installarlo ora?",
           "Folvane Helper {v} è stato installato. Riavviarlo ora?"),
    "nb": ("Folvane Helper {v} er tilgjengelig. Vil du laste ned og installere den nå?",
           "Folvane Helper {v} er installert. Vil du starte programmet på nytt nå?"),
    "nl": ("Folvane Helper {v} is beschikbaar. Wilt u het nu downloaden en installeren?",
           "Folvane Helper {v} is geïnstalleerd. Wilt u het nu opnieuw starten?"),
    "pl": ("Dostępna jest wersja {v} programu Folvane Helper. Czy pobrać i zainstalować ją teraz?",
           "Zainstalowano wersję {v} programu Folvane Helper. Czy uruchomić program ponownie teraz?"),
    "pt": ("O Folvane Helper {v} está disponível. Pretende transferi-lo e instalá-lo agora?",
           "O Folvane Helper {v} foi instalado. Pretende reiniciá-lo agora?"),
    "ru": ("Доступна версия Folvane Helper {v}. Загрузить и установить её сейчас?",
           "Folvane Helper {v} установлен. Перезапустить программу сейчас?"),
    "sv": ("Folvane Helper {v} finns tillgänglig. Vill du hämta och installera den nu?",
           "Folvane Helper {v} är installerad. Vill du starta om programmet nu?"),
    "tr": ("Folvane Helper {v} kullanıma hazır. Şimdi indirip yüklemek ister misiniz?",
           "Folvane Helper {v} yüklendi. Şimdi yeniden başlatmak ister misiniz?"),
}

def localized(element, which):
    lines = ["  <%s>" % element]
    for language in sorted(texts):
        lines.append("    <%s>%s</%s>" % (language, escape(texts[language][which].format(v=version)), language))
    lines.append("  </%s>" % element)
    return lines

def answer(url_element):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<update>",
             "  <application>Folvane Helper</application>",
             "  <version>%s</version>" % version]
    lines += localized("info", 0)
    lines += ["  <files>", "    " + url_element, "  </files>"]
    lines += localized("restart", 1)
    lines.append("</update>")
    return ("\n".join(lines) + "\n").encode("utf-8")

program = open(out + "/Folvane.exe", "rb").read()
# Entry times from the commit too, so the archive depends on nothing else.
when = time.gmtime(max(stamp, 315532800))[:6]
entry = zipfile.ZipInfo("Folvane.exe", date_time=when)
entry.compress_type = zipfile.ZIP_DEFLATED
entry.external_attr = 0o644 << 16
with zipfile.ZipFile(out + "/Folvane.zip", "w") as archive:
    archive.writestr(entry, program)

with open(out + "/update.xml", "wb") as target:
    target.write(answer('<url name="Folvane.exe">%s</url>' % escape(address + "Folvane.exe")))
with open(out + "/update-zip.xml", "wb") as target:
    target.write(answer('<url name="Folvane.exe" zip="Folvane.zip">%s</url>' % escape(address + "Folvane.zip")))
PYTHON

signer=$(openssl x509 -in "$cert" -noout -subject -nameopt RFC2253 2>/dev/null | sed 's/^subject=//')
echo "release: Folvane $version for $site, signed by ${signer:-?}$([ ${#timestamp[@]} -gt 0 ] && echo ' with a time stamp' || echo ' without a time stamp')"
echo "release: an unsigned build of it expects the publisher '$publisher'"
echo "release: the unsigned program: $(sha256sum "$unsigned" | cut -d' ' -f1)"
(cd "$out" && sha256sum Folvane.exe Folvane.zip update.xml update-zip.xml)
