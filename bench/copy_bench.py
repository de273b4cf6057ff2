"""Speed of the shifted copy on a CD-sized image, side by side with cp and cat."""
import os
import shlex
import sys

sys.path.insert(0, os.path.dirname(__file__))
from benchlib import data_dir, make_image, report, timed, timed_on_terminal, warm  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
perf = os.path.join(build, "copy_perf")
d = data_dir()
a = make_image(os.path.join(d, "a.bin"), 1)
out = os.path.join(d, "copy.out")
warm(a)
q = shlex.quote



def fresh(cmd):
    """The command with its output file removed first, so that no run pays for
    truncating the last one's 700 MB."""
    return "rm -f %s; %s" % (q(out), cmd)


t_cp, _ = timed(fresh("cp %s %s" % (q(a), q(out))), shell=True, runs=7)
t_cat, _ = timed(fresh("cat %s > %s" % (q(a), q(out))), shell=True, runs=7)
t0, _ = timed(fresh("%s %s %s 0 > /dev/null" % (q(perf), q(a), q(out))), shell=True, runs=7)
t1, _ = timed(fresh("%s %s %s 2352 > /dev/null" % (q(perf), q(a), q(out))), shell=True, runs=7)
t_tty = timed_on_terminal(["sh", "-c", fresh("%s %s %s 0" % (q(perf), q(a), q(out)))], runs=7)
t_pipe, _ = timed(fresh("%s %s %s 0 | cat > /dev/null" % (q(perf), q(a), q(out))), shell=True, runs=7)
report("copy, shift 0, piped", "copy_shifted", t0, "cp", t_cp, 1.5)
report("copy, shift 0, piped", "copy_shifted", t0, "cat", t_cat, 1.5)
report("copy, shift +2352, piped", "copy_shifted", t1, "cp", t_cp, 1.5)
# Piped, only the counter's last state is ever drawn: that is the copy without progress.
report("counter on a terminal vs piped", "terminal", t_tty, "piped (no progress)", t_pipe, 1.1)
os.remove(out)
