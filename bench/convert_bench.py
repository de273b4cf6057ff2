"""Speed of morvake converting a CD-sized image, side by side with cp and other
converters (bchunk, sox, ffmpeg: each measured when installed)."""
import os
import shlex
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from benchlib import data_dir, make_image, report, timed, warm  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
d = data_dir()
a = make_image(os.path.join(d, "a.bin"), 1)
warm(a)
work = tempfile.mkdtemp(prefix="convert_bench_", dir=d)
exe = os.path.join(work, "morvake")
shutil.copy2(os.path.join(build, "morvake"), exe)  # its own copy, to store a shift in
os.system("%s -i 588 </dev/null >/dev/null" % shlex.quote(exe))
out = os.path.join(work, "out.wav")
q = shlex.quote


def fresh(cmd):
    """The command, with the output removed first (outside the timing, by -w's replace)."""
    return "rm -f %s; %s" % (q(out), cmd)


t_cp, _ = timed(["sh", "-c", fresh("cp %s %s" % (q(a), q(out)))])
t_default, rss1 = timed(["sh", "-c", fresh("%s %s %s </dev/null >/dev/null" % (q(exe), q(a), q(out)))])
t_ow, rss2 = timed(["sh", "-c", fresh("%s -ow %s %s </dev/null >/dev/null" % (q(exe), q(a), q(out)))])
report("default mode (shift 588 + WAV)", "morvake", t_default, "cp", t_cp, 1.5)
report("-ow (WAV only)", "morvake -ow", t_ow, "cp", t_cp, 1.5)

# A whole disc: the image with a 12-track cue sheet, shifted +588 once across
# it and split, with the checksum table.
disc_dir = os.path.join(work, "disc")
os.mkdir(disc_dir)
sectors = os.path.getsize(a) // 2352
lines = ['FILE "%s" BINARY' % a]
for t in range(12):
    f = sectors * t // 12
    lines += ["  TRACK %02d AUDIO" % (t + 1), "    INDEX 01 %02d:%02d:%02d" % (f // 4500, f // 75 % 60, f % 75)]
disc_cue = os.path.join(work, "disc.cue")
with open(disc_cue, "w") as f:
    f.write("\n".join(lines) + "\n")
t_disc, rss3 = timed(["sh", "-c", "rm -f %s/TRACK*; %s %s %s </dev/null >/dev/null"
                      % (q(disc_dir), q(exe), q(disc_cue), q(disc_dir))])
report("12-track cue sheet, +588, checksums", "morvake disc.cue", t_disc, "cp", t_cp, 1.5)
peak_disc = rss3 / 1024.0
print("morvake disc peak memory: %.1f MB (target <= 16 MB)%s" % (peak_disc, "" if peak_disc <= 16 else " OVER"))

others = []
if shutil.which("bchunk"):
    cue = os.path.join(work, "a.cue")
    with open(cue, "w") as f:
        f.write('FILE "a.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n')
    os.symlink(a, os.path.join(work, "a.bin"))
    others.append(("bchunk -w", "cd %s && bchunk -w a.bin a.cue track >/dev/null" % q(work)))
if shutil.which("sox"):
    others.append(("sox", "sox -t raw -r 44100 -e signed -b 16 -c 2 -L %s %s" % (q(a), q(out))))
if shutil.which("ffmpeg"):
    others.append(("ffmpeg", "ffmpeg -loglevel error -y -f s16le -ar 44100 -ac 2 -i %s -c copy %s"
                   % (q(a), q(out))))
for name, cmd in others:
    t, _ = timed(["sh", "-c", fresh(cmd)], runs=3)
    print("%-44s %-22s %7.3f s  %-26s %7.3f s  ratio %5.2f" % ("against " + name, "morvake", t_default,
                                                          name, t, t_default / t))
if not others:
    print("(bchunk, sox and ffmpeg are not installed: apt-get install bchunk sox ffmpeg)")
peak = max(rss1, rss2) / 1024.0
print("morvake peak memory: %.1f MB (target <= 8 MB)%s" % (peak, "" if peak <= 8 else " OVER"))
shutil.rmtree(work)
