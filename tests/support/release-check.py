#!/usr/bin/env python3
"""Checks what release-setup.sh made with scripts/release.sh, apart from
installing it (the end-to-end tests do that):

- the two 1.14 runs, from different build and output folders, gave the same
  unsigned program byte for byte;
- each release folder holds exactly the program, its archive and the two
  answers, and the release printed each one's true SHA-256;
- the archive holds exactly the signed program;
- the release given a time-stamp service (1.13) carries its time stamp, and
  one without (1.14) carries none;
- both answers offer the release's version, from the tests' site, with both
  questions in each of the program's 14 languages.

Usage: release-check.py STATE SITE_PORT
"""
import hashlib
import os
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

LANGUAGES = {"da", "de", "el", "en", "es", "fr", "it", "nb", "nl", "pl", "pt", "ru", "sv", "tr"}
FILES = {"Folvane.exe", "Folvane.zip", "update.xml", "update-zip.xml"}
# The object identifier of an RFC 3161 time stamp in an Authenticode
# signature (1.3.6.1.4.1.311.3.3.1), DER-encoded.
TIMESTAMP_OID = bytes.fromhex("060A2B0601040182370303 01".replace(" ", ""))

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def sha256(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


def main():
    state, port = sys.argv[1], int(sys.argv[2])
    folder = os.path.join(state, "release")
    first = os.path.join(folder, "unsigned-1.14.exe")
    again = os.path.join(folder, "unsigned-1.14-again.exe")
    with open(first, "rb") as a, open(again, "rb") as b:
        one, two = a.read(), b.read()
    differing = [i for i in range(min(len(one), len(two))) if one[i] != two[i]]
    check(len(one) == len(two) and not differing,
          "two runs gave different unsigned programs: sizes %d and %d, %d bytes differ, first at %s"
          % (len(one), len(two), len(differing), hex(differing[0]) if differing else "-"))

    site = "https://localhost:%d/site/" % port
    for name, version, stamped in (("1.13", "1.13", True), ("1.14", "1.14", False),
                                   ("1.14-lookalike", "1.14", False)):
        release = os.path.join(folder, name)
        with open(os.path.join(release, "Folvane.exe"), "rb") as program:
            check((TIMESTAMP_OID in program.read()) == stamped,
                  "%s/Folvane.exe %s a time stamp" % (name, "lacks" if stamped else "carries"))
        check(set(os.listdir(release)) == FILES, "%s holds %s" % (name, sorted(os.listdir(release))))
        printed = {}
        with open(os.path.join(folder, name + ".log"), encoding="utf-8") as log:
            for line in log:
                parts = line.split()
                if len(parts) == 2 and len(parts[0]) == 64:
                    printed[parts[1]] = parts[0]
        for file in sorted(FILES):
            path = os.path.join(release, file)
            if os.path.isfile(path):
                check(printed.get(file) == sha256(path),
                      "%s/%s: printed SHA-256 %s, file's %s" % (name, file, printed.get(file), sha256(path)))

        with zipfile.ZipFile(os.path.join(release, "Folvane.zip")) as archive:
            names = archive.namelist()
            check(names == ["Folvane.exe"], "%s/Folvane.zip holds %s" % (name, names))
            if names == ["Folvane.exe"]:
                with open(os.path.join(release, "Folvane.exe"), "rb") as program:
                    check(archive.read("Folvane.exe") == program.read(),
                          "%s/Folvane.zip does not hold the signed program" % name)

        for answer, url, zip_name in (("update.xml", site + "Folvane.exe", None),
                                      ("update-zip.xml", site + "Folvane.zip", "Folvane.zip")):
            where = "%s/%s" % (name, answer)
            root = ElementTree.parse(os.path.join(release, answer)).getroot()
            check(root.tag == "update", "%s: root %s" % (where, root.tag))
            check(root.findtext("version") == version, "%s: version %r" % (where, root.findtext("version")))
            check(root.findtext("application") == "Folvane Helper",
                  "%s: application %r" % (where, root.findtext("application")))
            urls = root.findall("files/url")
            check(len(urls) == 1, "%s: %d url elements" % (where, len(urls)))
            for element in urls:
                check(element.text == url, "%s: url %r, not %r" % (where, element.text, url))
                check(element.get("name") == "Folvane.exe", "%s: name %r" % (where, element.get("name")))
                check(element.get("zip") == zip_name, "%s: zip %r" % (where, element.get("zip")))
            for question in ("info", "restart"):
                texts = {child.tag: child.text or "" for child in root.findall(question + "/*")}
                check(set(texts) == LANGUAGES, "%s: %s languages %s" % (where, question, sorted(texts)))
                for language, text in sorted(texts.items()):
                    check(version in text, "%s: %s/%s %r lacks the version" % (where, question, language, text))
                check(len(set(texts.values())) == len(texts), "%s: %s texts repeat" % (where, question))

    for failure in failures:
        print("FAILED: " + failure)
    print("release check: %s" % ("%d failures" % len(failures) if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
