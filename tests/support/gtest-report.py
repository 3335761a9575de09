#!/usr/bin/env python3
"""Judges one run of a GoogleTest program from its XML report.

Prints each failing test as "Suite.Test: message" (further lines of the
message indented), then one closing line "N passed, N failed, N skipped".
Exits 1 when the program failed or did not finish: a non-zero exit code, a
failed test, no readable report, GoogleTest's premature-exit file left
behind, or a test that the program lists for the same arguments but that is
missing from the report.
"""

import argparse
import os
import re
import sys
import xml.etree.ElementTree as ElementTree


def listed_tests(path):
    """Full names from the output of --gtest_list_tests."""
    names = []
    suite = None
    with open(path, encoding="utf-8", errors="replace") as listing:
        for line in listing:
            line = line.rstrip("\r\n")
            if line.startswith("  ") and suite is not None:
                test = line.strip().split("  #", 1)[0].split(" ", 1)[0]
                if test:
                    names.append(suite + test)
            elif re.match(r"^\S+\.(\s+#.*)?$", line):
                suite = line.split("#", 1)[0].strip()
            else:
                suite = None
    return names


def report_tests(path):
    """(full name, outcome, message lines) for every test case in the report."""
    cases = []
    root = ElementTree.parse(path).getroot()
    for case in root.iter("testcase"):
        name = "%s.%s" % (case.get("classname", ""), case.get("name", ""))
        failures = case.findall("failure") + case.findall("error")
        if failures:
            lines = []
            for failure in failures:
                message = failure.get("message") or (failure.text or "")
                lines.extend(message.splitlines() or ["(no message)"])
            cases.append((name, "failed", lines))
        elif case.get("status") == "notrun" or case.get("result") in ("skipped", "suppressed"):
            cases.append((name, "skipped", []))
        else:
            cases.append((name, "passed", []))
    return cases


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--report", required=True)
    parser.add_argument("--listing", required=True)
    parser.add_argument("--listing-code", type=int, default=0)
    parser.add_argument("--premature", required=True)
    parser.add_argument("--exit-code", type=int, required=True)
    options = parser.parse_args()

    problems = []
    try:
        cases = report_tests(options.report)
    except (OSError, ElementTree.ParseError) as error:
        cases = None
        problems.append("no readable test report %s (%s): the program ended before "
                        "it wrote one" % (options.report, error))

    if cases is not None:
        for name, outcome, lines in cases:
            if outcome == "failed":
                print("%s: %s" % (name, lines[0]))
                for line in lines[1:]:
                    print("    " + line)
        counts = {"passed": 0, "failed": 0, "skipped": 0}
        for _, outcome, _ in cases:
            counts[outcome] += 1
        print("%d passed, %d failed, %d skipped" % (counts["passed"], counts["failed"], counts["skipped"]))

        if options.listing_code != 0:
            problems.append("listing the tests failed with exit code %d" % options.listing_code)
        else:
            reported = set(name for name, _, _ in cases)
            listed = listed_tests(options.listing)
            missing = [name for name in listed if name not in reported]
            if not listed:
                problems.append("the program lists no tests for these arguments")
            if missing:
                problems.append("%d of %d listed tests are missing from the report, first: %s"
                                % (len(missing), len(listed), ", ".join(missing[:5])))

    if os.path.exists(options.premature):
        problems.append("the program ended early: GoogleTest's premature-exit file %s remains"
                        % options.premature)
    if options.exit_code != 0:
        problems.append("the program's exit code is %d" % options.exit_code)

    for problem in problems:
        print("run-gtest: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
