"""Speed of the shifted copy on a CD-sized image, side by side with cp and cat."""
import os
import shlex
import sys

sys.path.insert(0, os.path.dirname(__file__))
from benchlib import data_dir, make_image, report, timed, warm  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
perf = os.path.join(build, "copy_perf")
d = data_dir()
a = make_image(os.path.join(d, "a.bin"), 1)
out = os.path.join(d, "copy.out")
warm(a)
q = shlex.quote

t_cp, _ = timed(["cp", a, out])
t_cat, _ = timed("cat %s > %s" % (q(a), q(out)), shell=True)
t0, rss0 = timed("%s %s %s 0 > /dev/null" % (q(perf), q(a), q(out)), shell=True)
t1, rss1 = timed([perf, a, out, "2352"])
t_tty, _ = timed(["script", "-qec", "%s %s %s 0" % (q(perf), q(a), q(out)), "/dev/null"])
t_pipe, _ = timed(["script", "-qec", "%s %s %s 0 | cat > /dev/null" % (q(perf), q(a), q(out)),
                   "/dev/null"])
report("copy, shift 0, piped", "copy_shifted", t0, "cp", t_cp, 1.5)
report("copy, shift 0, piped", "copy_shifted", t0, "cat", t_cat, 1.5)
report("copy, shift +2352, piped", "copy_shifted", t1, "cp", t_cp, 1.5)
report("counter on a terminal vs piped (under script)", "terminal", t_tty, "piped", t_pipe, 1.1)
os.remove(out)
