"""Speed of morvake on a CD-sized image and on a whole disc with its cue sheet,
side by side with cp (and bchunk, sox, ffmpeg where installed) in the same
rounds; outputs are removed before each run, outside the timing."""
import os
import shlex
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from benchlib import compare, data_dir, make_image, memory, twelve_track_sheet, warm  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
d = data_dir(build)
a = make_image(os.path.join(d, "a.bin"), 1)
m1 = make_image(os.path.join(d, "m1.bin"), 4, size=446 * 2352)
warm(a, m1)
work = tempfile.mkdtemp(prefix="convert_bench_", dir=d)
exe = os.path.join(work, "morvake")
shutil.copy2(os.path.join(build, "morvake"), exe)  # its own copy, to store a shift in
os.system("%s -i 588 </dev/null >/dev/null" % shlex.quote(exe))
out = os.path.join(work, "out.wav")
q = shlex.quote
clear = "rm -f %s" % q(out)
peaks = []

_, p = compare("default mode (shift 588 + WAV)", "morvake", [exe, a, out], "cp", ["cp", a, out], 1.5,
               a_setup=clear, b_setup=clear)
peaks.append(p)
_, p = compare("-ow (WAV only)", "morvake -ow", [exe, "-ow", a, out], "cp", ["cp", a, out], 1.5,
               a_setup=clear, b_setup=clear)
peaks.append(p)

# A whole disc: the image with a 12-track cue sheet, shifted +588 once across
# it and split, with the checksum table.
disc_dir = os.path.join(work, "disc")
os.mkdir(disc_dir)
sectors = os.path.getsize(a) // 2352
disc_cue = twelve_track_sheet(os.path.join(work, "disc.cue"), a, "BINARY", sectors)
_, disc_peak = compare("12-track cue sheet, +588, checksums", "morvake disc.cue", [exe, disc_cue, disc_dir],
                       "cp", ["cp", a, out], 1.5, a_setup="rm -f %s/TRACK*" % q(disc_dir), b_setup=clear)

# Many conversions of a 1 MB image, each to a name of its own in a fresh folder.
many_dir = os.path.join(work, "many")
fresh = "rm -rf %s; mkdir %s" % (q(many_dir), q(many_dir))


def many(cmd):
    return "i=0; while [ $i -lt 1000 ]; do %s; i=$((i+1)); done" % cmd


compare("1000 conversions of a 1 MB image", "morvake", many("%s %s %s/$i.WAV >/dev/null" % (q(exe), q(m1), q(many_dir))),
        "cp", many("cp %s %s/$i.WAV" % (q(m1), q(many_dir))), 1.1, rounds=3, a_setup=fresh, b_setup=fresh)

others = []
if shutil.which("bchunk"):
    cue = os.path.join(work, "a.cue")
    with open(cue, "w") as f:
        f.write('FILE "a.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n')
    os.symlink(a, os.path.join(work, "a.bin"))
    others.append(("bchunk -w", "cd %s && bchunk -w a.bin a.cue track >/dev/null" % q(work),
                   "rm -f %s/track*" % q(work)))
if shutil.which("sox"):
    others.append(("sox", "sox -t raw -r 44100 -e signed -b 16 -c 2 -L %s %s" % (q(a), q(out)), clear))
if shutil.which("ffmpeg"):
    others.append(("ffmpeg", "ffmpeg -loglevel error -y -f s16le -ar 44100 -ac 2 -i %s -c copy %s" % (q(a), q(out)),
                   clear))
for name, cmd, setup in others:
    compare("against " + name, "morvake", [exe, a, out], name, cmd, None, rounds=3, a_setup=clear, b_setup=setup)
if not others:
    print("(bchunk, sox and ffmpeg are not installed: apt-get install bchunk sox ffmpeg)")
memory("morvake", max(peaks), 8)
memory("morvake disc", disc_peak, 16)
shutil.rmtree(work)
