"""Speed of veslin on CD-sized images, side by side with cmp in the same run."""
import os
import shlex
import sys

sys.path.insert(0, os.path.dirname(__file__))
from benchlib import data_dir, make_image, report, timed, timed_on_terminal, warm  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
veslin = os.path.join(build, "veslin")
d = data_dir()
print("making CD-sized images in", d)
a = make_image(os.path.join(d, "a.bin"), 1)
b = make_image(os.path.join(d, "b.bin"), 1, base=a)
c = make_image(os.path.join(d, "c.bin"), 1, base=a, changes_every=1000)
u = make_image(os.path.join(d, "u.bin"), 2)
# Sound from the first byte, and the same rip read 588 bytes (147 samples) later.
s0 = make_image(os.path.join(d, "s0.bin"), 3, silent_edges=False)
s1 = make_image(os.path.join(d, "s588.bin"), 3, base=s0, silent_edges=False, shift=588)
warm(a, b, c, u, s0, s1)

q = shlex.quote
t_cmp, _ = timed(["cmp", a, b])
t_v, rss1 = timed([veslin, "-sp", a, b])
report("identical pair", "veslin -sp", t_v, "cmp", t_cmp, 0.6)

t_cmpl, _ = timed("cmp -l %s %s | wc -l" % (q(a), q(c)), shell=True)
t_vc, rss2 = timed([veslin, "-sp", a, c])
report("0.1 % changed", "veslin -sp", t_vc, "cmp -l | wc -l", t_cmpl, 0.4)

t_vu, rss3 = timed([veslin, "-sp", a, u])
report("unrelated audio", "veslin -sp (unrelated)", t_vu, "veslin -sp (identical)", t_v, 1.1)

t_tty = timed_on_terminal([veslin, a, b])
t_tty_sp = timed_on_terminal([veslin, "-sp", a, b])
report("progress line on a terminal", "veslin", t_tty, "veslin -sp", t_tty_sp, 1.1)

t_as, rss4 = timed([veslin, "-a", "-sp", s0, s1])
t_s, _ = timed([veslin, "-sp", s0, s1])
report("offset +588, sound from the first byte", "veslin -a -sp", t_as, "veslin -sp", t_s, 1.2)
t_ai, rss5 = timed([veslin, "-a", "-sp", a, b])
report("identical pair with -a", "veslin -a -sp", t_ai, "cmp", t_cmp, 0.6)

peak = max(rss1, rss2, rss3) / 1024.0
print("veslin peak memory: %.1f MB (target <= 8 MB)%s" % (peak, "" if peak <= 8 else " OVER"))
peak_a = max(rss4, rss5) / 1024.0
print("veslin -a peak memory: %.1f MB (target <= 16 MB)%s" % (peak_a, "" if peak_a <= 16 else " OVER"))
