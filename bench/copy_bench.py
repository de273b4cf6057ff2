"""Speed of the shifted copy on a CD-sized image, side by side with cp and cat
in the same rounds; each output is removed before its run, outside the timing."""
import os
import shlex
import sys

sys.path.insert(0, os.path.dirname(__file__))
from benchlib import compare, data_dir, make_image, warm  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
perf = os.path.join(build, "copy_perf")
d = data_dir(build)
a = make_image(os.path.join(d, "a.bin"), 1)
out = os.path.join(d, "copy.out")
warm(a)
q = shlex.quote
clear = "rm -f %s" % q(out)

compare("copy, shift 0, piped", "copy_shifted", "%s %s %s 0 > /dev/null" % (q(perf), q(a), q(out)),
        "cp", ["cp", a, out], 1.5, a_setup=clear, b_setup=clear)
compare("copy, shift 0, piped", "copy_shifted", "%s %s %s 0 > /dev/null" % (q(perf), q(a), q(out)),
        "cat", "cat %s > %s" % (q(a), q(out)), 1.5, a_setup=clear, b_setup=clear)
compare("copy, shift +2352, piped", "copy_shifted", "%s %s %s 2352 > /dev/null" % (q(perf), q(a), q(out)),
        "cp", ["cp", a, out], 1.5, a_setup=clear, b_setup=clear)
# Piped, only the counter's last state is ever drawn: that is the copy without progress.
compare("counter on a terminal vs piped", "terminal", [perf, a, out, "0"],
        "piped (no progress)", "%s %s %s 0 | cat > /dev/null" % (q(perf), q(a), q(out)), 1.1,
        a_setup=clear, b_setup=clear, a_terminal=True)
if os.path.exists(out):
    os.remove(out)
