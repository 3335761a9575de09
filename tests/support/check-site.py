#!/usr/bin/env python3
"""Checks from the built files that the product names the configured site.

The product bin/Folvane.exe must hold the configured host and the paths of
the update query, the product page and the report service as UTF-16 texts,
and no "localhost"; the tests' copy must name localhost instead (which also
shows that this check tells the two apart). A build folder configured with
the tests switched off must build the product with exactly the same
commands, so the one check covers both configurations. A site port that
cannot be used must stop the configure.

Usage: check-site.py --product EXE --loopback EXE --host HOST --port PORT
       --build DIR --source DIR --cmake CMAKE [--cache NAME=VALUE...]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

PATHS = ["/common/update.php?p=folvane", "/products/folvane/", "/services/tessel/report.php"]


def wide_strings(path):
    """Runs of printable ASCII stored as UTF-16LE, at least four characters."""
    data = open(path, "rb").read()
    return [m.group().decode("utf-16-le") for m in re.finditer(rb"(?:[\x20-\x7e]\x00){4,}", data)]


def check_strings(label, path, host, port, bad_host, problems):
    texts = wide_strings(path)
    if host not in texts:
        problems.append("%s: the host %r is not one of its texts" % (label, host))
    for part in PATHS:
        if not any(part in text for text in texts):
            problems.append("%s: no text holds %r" % (label, part))
    form = "https://%s%s" if port == 443 else "https://%s:%u%s"
    if form not in texts:
        problems.append("%s: no address form %r for port %d" % (label, form, port))
    # The host is stored once as a text of its own; other texts (the version
    # resource's comment) may mention the maker's site in any build.
    if bad_host != host and bad_host in texts:
        problems.append("%s: names the host %s" % (label, bad_host))
    if bad_host == "localhost":
        named = sorted(set(text for text in texts if "localhost" in text))
        if named:
            problems.append("%s: texts name localhost: %s" % (label, ", ".join(named[:5])))


def configure(cmake, source, folder, options):
    return subprocess.run([cmake, "-S", source, "-B", folder, "-G", "Ninja"] + options,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


# The compiler cache that a build with the tests on puts in front of the
# product's compiles (so that the test run's release builds take its objects)
# runs the same compiler with the same options; it is taken out, and nothing
# else of the command.
CACHE_LAUNCHER = re.compile(r"^\S+ -E env CCACHE_DIR=<build>/ccache CCACHE_DEPEND=1 \S*/ccache ")


def product_commands(build):
    """The commands that build bin/Folvane.exe, with the build folder's own path taken out."""
    out = subprocess.run(["ninja", "-C", build, "-t", "commands", "bin/Folvane.exe"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=True).stdout
    real = os.path.realpath(build)
    return [CACHE_LAUNCHER.sub("", line.replace(real, "<build>").replace(build, "<build>"))
            for line in out.splitlines() if not line.startswith("ninja:")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--product", required=True)
    parser.add_argument("--loopback", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--cache", action="append", default=[])
    options = parser.parse_args()
    problems = []

    check_strings("bin/Folvane.exe", options.product, options.host, options.port, "localhost", problems)
    check_strings("the tests' copy", options.loopback, "localhost", -1, options.host, problems)

    defines = ["-D" + entry for entry in options.cache]
    scratch = tempfile.mkdtemp(prefix="folvane-site-")
    try:
        plain = os.path.join(scratch, "tests-off")
        result = configure(options.cmake, options.source, plain, defines + ["-DFOLVANE_TESTS=OFF"])
        if result.returncode != 0:
            problems.append("configure with the tests off failed:\n" + result.stdout)
        else:
            ours = product_commands(os.path.abspath(options.build))
            theirs = product_commands(plain)
            if ours != theirs:
                differ = [line for line in theirs if line not in ours][:3]
                problems.append("a build with the tests off builds bin/Folvane.exe differently:\n    "
                                + "\n    ".join(differ))
        for bad in ["70000", "https"]:
            folder = os.path.join(scratch, "port-" + re.sub(r"\W", "_", bad))
            result = configure(options.cmake, options.source, folder,
                               defines + ["-DFOLVANE_TESTS=OFF", "-DFOLVANE_SITE_PORT=" + bad])
            if result.returncode == 0 or "FOLVANE_SITE_PORT" not in result.stdout:
                problems.append("configure accepted FOLVANE_SITE_PORT=%r" % bad)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    for problem in problems:
        print("site: " + problem)
    if not problems:
        print("site: bin/Folvane.exe names %s (port %d) only; the tests' copy names localhost"
              % (options.host, options.port))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
