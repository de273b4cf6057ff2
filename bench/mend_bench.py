"""Speed of morvake -p on a CD-sized 12-track disc with one scratched track (a
burst of 40 sectors in track 05): the mending run (the disc read once to mend
it, then the tracks written and checked) against the same run without -p,
on 1, 2, 4 and all threads; and the mending run's peak memory. The recovery
data and the CTDB answer are made here from the undamaged image."""
import os
import shlex
import shutil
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
work = tempfile.mkdtemp(prefix="mend_bench_", dir=d)
exe = os.path.join(work, "morvake")
shutil.copy2(os.path.join(build, "morvake"), exe)
par = os.path.join(work, "disc.par")
syndrome, crc = subprocess.run([os.path.join(build, "make_recovery"), image, par], stdout=subprocess.PIPE,
                               check=True).stdout.decode().split()
sectors = os.path.getsize(image) // S
starts = twelve_starts(sectors)
with open(image, "rb") as f:
    disc = f.read()
bounds = [s * S for s in starts] + [len(disc)]
ctdb = os.path.join(work, "ctdb.xml")
with open(ctdb, "wb") as f:
    f.write(response([(7, [disc[bounds[t]:bounds[t + 1]] for t in range(12)])], syndromes=[syndrome]))
del disc
damaged = os.path.join(work, "damaged.bin")
shutil.copy2(image, damaged)
with open(damaged, "r+b") as f:
    at = bounds[4] + 1000 * S
    f.seek(at)
    burst = bytearray(f.read(40 * S))
    for k in range(0, len(burst), 7):
        burst[k] ^= 0x5A
    f.seek(at)
    f.write(burst)
cue = twelve_track_sheet(os.path.join(work, "disc.cue"), damaged, "BINARY", sectors)
warm(damaged)
out = os.path.join(work, "out")
clear = "rm -rf %s" % shlex.quote(out)
mending = [exe, "-s0", "-w", "-p" + par, "-v", ctdb, cue, out]
p = subprocess.run(mending, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
said = p.stdout.decode()
if p.returncode != 0 or "the mended disc matches entry 1000 (crc32 %s)" % crc not in said or \
        "CTDB: accurate, 12 of 12" not in said:
    sys.exit("morvake -p did not mend the disc:\n%s" % said)
cores = os.cpu_count() or 1
print("mending on a machine of %d cores" % cores)
peak = 0
for threads in sorted({1, 2, 4, cores}):
    env = "MORVAKE_THREADS=%d " % threads
    plain = [a for a in mending if not a.startswith("-p")]
    _, rss = compare("-p, one track scratched, %d threads" % threads, "morvake -p",
                     env + " ".join(shlex.quote(a) for a in mending), "without -p",
                     env + " ".join(shlex.quote(a) for a in plain), 2.0, rounds=5, a_setup=clear, b_setup=clear)
    peak = max(peak, rss)
memory("morvake -p", peak, 64)
shutil.rmtree(work)
