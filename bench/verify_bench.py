"""Speed of morvake -n -v on a CD-sized 12-track disc against cp of the image:
a database file that matches at once, and one that matches only at another
shift (so that the shift has to be looked for); then the same with a CTDB
response beside it (-v twice). The AccurateRip files are made here from
morvake's own sums at those shifts and sector-450 sums computed in Python,
the CTDB responses by the tests' own generator from the image's bytes."""
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from benchlib import compare, data_dir, make_image, memory, twelve_starts, twelve_track_sheet, warm  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
from make_ctdb import response  # noqa: E402

S = 2352
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
d = data_dir(build)
image = make_image(os.path.join(d, "a.bin"), 1)
warm(image)
work = tempfile.mkdtemp(prefix="verify_bench_", dir=d)
exe = os.path.join(work, "morvake")
shutil.copy2(os.path.join(build, "morvake"), exe)
sectors = os.path.getsize(image) // S
starts = twelve_starts(sectors)
cue = twelve_track_sheet(os.path.join(work, "disc.cue"), image, "BINARY", sectors)


def sums_at(movement):
    """(identifier, [(v1, v2)]) of the disc moved by `movement` bytes, as morvake -n prints them."""
    out = subprocess.run([exe, "-n", "-s%d" % movement, cue], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                         check=True).stdout.decode()
    rows = re.findall(r"^\d\d +\S+ +\S+ +[0-9a-f]{8} +[0-9a-f]{8} +([0-9a-f]{8}) +([0-9a-f]{8})$", out, re.M)
    ident = re.search(r"AccurateRip ID (\S+)", out).group(1)
    return ident, [(int(a, 16), int(b, 16)) for a, b in rows]


def sector450(read_offset):
    """Each track's sector-450 sum of the disc read at `read_offset`."""
    result = []
    with open(image, "rb") as f:
        for s in starts:
            f.seek(s * S + 450 * S + read_offset)
            values = struct.unpack("<588I", f.read(S))
            result.append(sum((k + 1) * v for k, v in enumerate(values)) & 0xFFFFFFFF)
    return result


def database(path, ident, sums, f450, kind):
    n, id1, id2, freedb = ident.split("-")
    with open(path, "wb") as f:
        f.write(struct.pack("<BIII", int(n), int(id1, 16), int(id2, 16), int(freedb, 16)))
        for (v1, v2), s450 in zip(sums, f450):
            f.write(struct.pack("<BII", 5, v2 if kind == "v2" else v1, 0 if kind == "v2" else s450))
    return path


ident, at_zero = sums_at(0)
matching = database(os.path.join(work, "match.bin"), ident, at_zero, sector450(0), "v2")
_, elsewhere = sums_at(-588)  # the database's pressing: this rip is 588 bytes off
shifted = database(os.path.join(work, "shift.bin"), ident, elsewhere, sector450(588), "v1")
# What is timed must be what it says: accurate at once, and found at +588.
for db, code, text in ((matching, 0, "AccurateRip: accurate, 12 of 12"),
                       (shifted, 2, "matches when moved a further -588 Bytes")):
    p = subprocess.run([exe, "-n", "-v", db, cue], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    if p.returncode != code or text not in p.stdout.decode():
        sys.exit("morvake -n -v did not say %r:\n%s" % (text, p.stdout.decode()))
out = os.path.join(work, "copy.bin")
clear = "rm -f %s" % shlex.quote(out)
_, p1 = compare("-n -v, matches at once", "morvake -n -v", [exe, "-n", "-v", matching, cue], "cp", ["cp", image, out],
                0.6, b_setup=clear)
_, p2 = compare("-n -v, shift to find", "morvake -n -v", [exe, "-n", "-v", shifted, cue], "cp", ["cp", image, out],
                0.8, b_setup=clear)


def ctdb_response(path, movement):
    """The CTDB's answer for the pressing this rip is `movement` bytes off from."""
    with open(image, "rb") as f:
        disc = f.read()
    disc = disc[movement:] + bytes(movement) if movement >= 0 else bytes(-movement) + disc[:movement]
    bounds = [s * S for s in starts] + [len(disc)]
    with open(path, "wb") as f:
        f.write(response([(7, [disc[bounds[t]:bounds[t + 1]] for t in range(12)])]))
    return path


ctdb_now = ctdb_response(os.path.join(work, "now.xml"), 0)
ctdb_off = ctdb_response(os.path.join(work, "off.xml"), 588)
for args, code, texts in (([matching, ctdb_now], 0, ["AccurateRip: accurate, 12 of 12", "CTDB: accurate, 12 of 12"]),
                          ([shifted, ctdb_off], 2, ["AccurateRip: matches when moved a further -588 Bytes",
                                                    "CTDB: matches when moved a further -588 Bytes"])):
    p = subprocess.run([exe, "-n", "-v", args[0], "-v", args[1], cue], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    if p.returncode != code or not all(t in p.stdout.decode() for t in texts):
        sys.exit("morvake -n -v -v did not say %r:\n%s" % (texts, p.stdout.decode()))
_, p3 = compare("-n -v AR -v CTDB, both match at once", "morvake -n -v -v",
                [exe, "-n", "-v", matching, "-v", ctdb_now, cue], "cp", ["cp", image, out], 0.6, b_setup=clear,
                rounds=15)
_, p4 = compare("-n -v AR -v CTDB, both must search", "morvake -n -v -v",
                [exe, "-n", "-v", shifted, "-v", ctdb_off, cue], "cp", ["cp", image, out], 1.0, b_setup=clear,
                rounds=15)
memory("morvake -n -v", max(p1, p2, p3, p4), 16)
shutil.rmtree(work)
