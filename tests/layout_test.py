"""The source tree's layers hold: each folder includes only its own headers
and those of the folders below it (verification prints nothing, so it knows no
console), and no units (a header and its source) include each other in a
circle, so that a unit can be read, tested and replaced from below."""
import glob
import os
import re
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Each folder and the folders it may include from.
BELOW = {
    "common": {"common"},
    "console": {"common", "console"},
    "verify": {"common", "verify"},
    "compare": {"common", "console", "compare"},
    "convert": {"common", "console", "verify", "convert"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def includes(path):
    with open(path) as f:
        return INCLUDE.findall(f.read())


def production_files():
    for folder in BELOW:
        for path in sorted(glob.glob(os.path.join(ROOT, folder, "*.cpp")) + glob.glob(os.path.join(ROOT, folder, "*.h"))):
            if not path.endswith("_test.cpp"):
                yield folder, path


class Layers(unittest.TestCase):
    def test_arrows_point_down(self):
        wrong = []
        for folder, path in production_files():
            for name in includes(path):
                if name.split("/")[0] not in BELOW[folder]:
                    wrong.append(f"{os.path.relpath(path, ROOT)} includes {name}")
        self.assertEqual([], wrong)

    def test_no_units_include_each_other(self):
        # A unit is a header and its source file: it includes what either includes.
        graph = {}
        for _, path in production_files():
            unit = os.path.splitext(os.path.relpath(path, ROOT))[0]
            others = {os.path.splitext(n)[0] for n in includes(path) if n.endswith(".h")}
            graph.setdefault(unit, set()).update(others - {unit})
        circles = set()

        def visit(node, trail):
            if node in trail:
                circle = trail[trail.index(node):]
                first = circle.index(min(circle))
                circles.add(" -> ".join(circle[first:] + circle[:first] + [min(circle)]))
                return
            for nxt in sorted(graph.get(node, [])):
                visit(nxt, trail + [node])

        for node in sorted(graph):
            visit(node, [])
        self.assertEqual([], sorted(circles))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
