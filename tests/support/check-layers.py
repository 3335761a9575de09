#!/usr/bin/env python3
"""Checks the program's include rule over its source folders.

Folders are levels: foundation 0; ui, machine, net, store 1; update, diagnostics 2;
app 3. A file may include its own folder and folders of a lower level; two
folders of one level never include each other. Inside one folder, no units
include each other in a circle (a unit is a header/source pair; A includes
B when A.h or A.cpp includes B.h), directly or through a chain.

Prints every include that breaks the rule and every circle, and exits 1 when
there is any. Usage: check-layers.py SOURCE_ROOT
"""

import os
import re
import sys

LEVELS = {"foundation": 0, "ui": 1, "machine": 1, "net": 1, "store": 1, "update": 2, "diagnostics": 2, "app": 3}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def circles(graph):
    """Each elementary circle once, as a list of units, by a depth-first walk."""
    found = []
    seen = set()

    def walk(start, unit, path, on_path):
        for nxt in sorted(graph.get(unit, ())):
            if nxt == start:
                circle = path[:]
                key = frozenset(circle)
                if key not in seen:
                    seen.add(key)
                    found.append(circle)
            elif nxt not in on_path and nxt > start:
                on_path.add(nxt)
                path.append(nxt)
                walk(start, nxt, path, on_path)
                path.pop()
                on_path.discard(nxt)

    for start in sorted(graph):
        walk(start, start, [start], {start})
    return found


def main():
    root = sys.argv[1]
    problems = []
    for folder, level in sorted(LEVELS.items(), key=lambda item: (item[1], item[0])):
        directory = os.path.join(root, folder)
        if not os.path.isdir(directory):
            continue
        graph = {}
        for name in sorted(os.listdir(directory)):
            if not name.endswith((".h", ".cpp")):
                continue
            unit = os.path.splitext(name)[0]
            graph.setdefault(unit, set())
            for number, target in includes(os.path.join(directory, name)):
                parts = target.split("/")
                if len(parts) != 2 or parts[0] not in LEVELS:
                    continue   # system or third-party header, or the resource script's own
                other = parts[0]
                where = "%s/%s:%d includes %s" % (folder, name, number, target)
                if other == folder:
                    included = os.path.splitext(parts[1])[0]
                    if included != unit:
                        graph[unit].add(included)
                elif LEVELS[other] > level:
                    problems.append("%s: %s (level %d) is above %s (level %d)"
                                    % (where, other, LEVELS[other], folder, level))
                elif LEVELS[other] == level:
                    problems.append("%s: %s and %s are both level %d" % (where, other, folder, level))
        for circle in circles(graph):
            chain = " -> ".join("%s/%s" % (folder, unit) for unit in circle + circle[:1])
            problems.append("units include each other in a circle: " + chain)
    for problem in problems:
        print("layers: " + problem)
    if not problems:
        print("layers: every include stays in its folder or goes down")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
