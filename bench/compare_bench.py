"""Speed of veslin on CD-sized images, each figure side by side with its
reference in the same rounds: cmp, the single-thread read-and-count limit,
veslin itself with other options, and many runs on small files."""
import os
import shlex
import sys

sys.path.insert(0, os.path.dirname(__file__))
from benchlib import compare, data_dir, make_image, memory, warm  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
veslin = os.path.join(build, "veslin")
limit = os.path.join(build, "read_count")
d = data_dir(build)
print("making CD-sized images in", d)
a = make_image(os.path.join(d, "a.bin"), 1)
b = make_image(os.path.join(d, "b.bin"), 1, base=a)
c = make_image(os.path.join(d, "c.bin"), 1, base=a, changes_every=1000)
u = make_image(os.path.join(d, "u.bin"), 2)
# Sound from the first byte, and the same rip read 588 bytes (147 samples) later.
s0 = make_image(os.path.join(d, "s0.bin"), 3, silent_edges=False)
s1 = make_image(os.path.join(d, "s588.bin"), 3, base=s0, silent_edges=False, shift=588)
# 1 MB pairs for many short runs.
m1 = make_image(os.path.join(d, "m1.bin"), 4, size=446 * 2352)
m2 = make_image(os.path.join(d, "m2.bin"), 4, size=446 * 2352, base=m1)
warm(a, b, c, u, s0, s1, m1, m2)
q = shlex.quote
peaks = []

_, p = compare("identical pair", "veslin -sp", [veslin, "-sp", a, b], "cmp", ["cmp", a, b], 0.6)
peaks.append(p)
compare("identical pair, against the limit", "veslin -sp", [veslin, "-sp", a, b],
        "read_count, 1 MiB blocks", [limit, a, b], 0.9)
compare("identical pair, against the limit", "veslin -sp", [veslin, "-sp", a, b],
        "read_count, 500000 blocks", [limit, a, b, "500000"], 0.9)
_, p = compare("0.1 % changed", "veslin -sp", [veslin, "-sp", a, c],
               "cmp -l | wc -l", "cmp -l %s %s | wc -l" % (q(a), q(c)), 0.4)
peaks.append(p)
_, p = compare("unrelated audio", "veslin -sp (unrelated)", [veslin, "-sp", a, u],
               "veslin -sp (identical)", [veslin, "-sp", a, b], 1.1)
peaks.append(p)
compare("progress line on a terminal, identical", "veslin", [veslin, a, b], "veslin -sp", [veslin, "-sp", a, b],
        1.1, rounds=11, a_terminal=True, b_terminal=True)
compare("progress line on a terminal, 0.1 % changed", "veslin", [veslin, a, c], "veslin -sp",
        [veslin, "-sp", a, c], 1.03, rounds=11, a_terminal=True, b_terminal=True)
_, p = compare("offset +588, sound from the first byte", "veslin -a -sp", [veslin, "-a", "-sp", s0, s1],
               "veslin -sp", [veslin, "-sp", s0, s1], 1.2)
peaks.append(p)
compare("identical pair with -a", "veslin -a -sp", [veslin, "-a", "-sp", a, b], "cmp", ["cmp", a, b], 0.6)


def many(cmd):
    return "i=0; while [ $i -lt 1000 ]; do %s >/dev/null; i=$((i+1)); done" % cmd


compare("1000 runs on 1 MB pairs", "veslin -sp", many("%s -sp %s %s" % (q(veslin), q(m1), q(m2))),
        "cmp", many("cmp %s %s" % (q(m1), q(m2))), 1.0, rounds=3)
memory("veslin", max(peaks), 16)
