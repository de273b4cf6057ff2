"""Speed of morvake -a on a CD-sized 12-track disc read 30 samples late: with an
AccurateRip file (its sector-450 sums find the shift before any pass) and with a
CTDB answer alone (a first pass that only sums finds it), each against the plain
writing run at the shift found. The answers are made here from the image: the
AccurateRip sums from morvake's own table, the sector-450 sums and the CTDB's
CRCs in Python."""
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from benchlib import (bench_morvake, compare, data_dir, make_image, twelve_starts, twelve_track_sheet,  # noqa: E402
                      warm)
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
from make_ctdb import response  # noqa: E402

S = 2352
LATE = 120  # bytes: 30 samples
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
d = data_dir(build)
image = make_image(os.path.join(d, "a.bin"), 1)
work = tempfile.mkdtemp(prefix="apply_bench_", dir=d)
exe = bench_morvake(build, work)
sectors = os.path.getsize(image) // S
starts = twelve_starts(sectors)
with open(image, "rb") as f:
    disc = f.read()
bounds = [s * S for s in starts] + [len(disc)]
tracks = [disc[bounds[t]:bounds[t + 1]] for t in range(12)]

# The pressing's answers, from the image as it is.
clean = twelve_track_sheet(os.path.join(work, "clean.cue"), image, "BINARY", sectors)
table = subprocess.run([exe, "-n", "-s0", clean], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL).stdout.decode()
ar_id = re.search(r"AccurateRip ID (\S+)", table).group(1)
v1 = re.findall(r"^\d\d .* ([0-9a-f]{8})  [0-9a-f]{8}$", table, re.M)
n, id1, id2, freedb = ar_id.split("-")
dbar = struct.pack("<BIII", int(n), int(id1, 16), int(id2, 16), int(freedb, 16))
for t, v in zip(tracks, v1):
    words = struct.unpack_from("<588I", t, 450 * S)
    dbar += struct.pack("<BII", 9, int(v, 16), sum((k + 1) * w for k, w in enumerate(words)) & 0xFFFFFFFF)
ar_file = os.path.join(work, "dBAR.bin")
with open(ar_file, "wb") as f:
    f.write(dbar)
ctdb = os.path.join(work, "ctdb.xml")
with open(ctdb, "wb") as f:
    f.write(response([(7, tracks)]))
del disc, tracks

# The rip: the disc read 30 samples late.
late = os.path.join(work, "late.bin")
with open(image, "rb") as src, open(late, "wb") as dst:
    dst.write(bytes(LATE))
    left = os.path.getsize(image) - LATE
    while left > 0:
        chunk = src.read(min(left, 1 << 24))
        dst.write(chunk)
        left -= len(chunk)
cue = twelve_track_sheet(os.path.join(work, "disc.cue"), late, "BINARY", sectors)
warm(late)
out = os.path.join(work, "out")
clear = "rm -rf %s" % shlex.quote(out)
for answer, found in ((ar_file, "AccurateRip"), (ctdb, "CTDB")):
    applying = [exe, "-a", "-s0", "-v", answer, cue, out]
    subprocess.run(clear, shell=True)
    p = subprocess.run(applying, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    said = p.stdout.decode()
    if p.returncode != 0 or "%s: the rip matches when moved -120 Bytes (-30 Samples): written at -s-120" % found not in said:
        sys.exit("morvake -a did not find the shift:\n%s" % said)
    subprocess.run(clear, shell=True)
    plain = [exe, "-s-120", "-v", answer, cue, out]
    how = "sector-450 search" if found == "AccurateRip" else "a pass that sums"
    compare("-a, the shift found by %s" % how, "morvake -a", " ".join(shlex.quote(a) for a in applying),
            "at the shift", " ".join(shlex.quote(a) for a in plain), 1.05 if found == "AccurateRip" else 1.6,
            rounds=5, a_setup=clear, b_setup=clear)
shutil.rmtree(work)
