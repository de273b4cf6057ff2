"""Every example in the README and the manual pages is the output of a command
that the demo runs: the demo is run here and each example looked for in what
it printed, so that the documentation cannot drift from the tools."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from util import TempDir, build_dir  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def readme_examples():
    """Code blocks of the README that show a command and its output."""
    blocks, block = [], None
    with open(os.path.join(ROOT, "README.md")) as f:
        for line in f:
            if line.startswith("```"):
                if block is None:
                    block = ""
                else:
                    blocks.append(block)
                    block = None
            elif block is not None:
                block += line
    return [b for b in blocks if b.startswith("$ ")]


def readme_shell_block(marker):
    """The README's sh block that holds `marker`."""
    with open(os.path.join(ROOT, "README.md")) as f:
        for block in re.findall(r"^```sh\n(.*?)^```", f.read(), re.S | re.M):
            if marker in block:
                return block
    return None


def man_examples(page):
    """The example blocks of a manual page, with the roff escapes undone."""
    with open(os.path.join(ROOT, "man", page)) as f:
        text = f.read()
    blocks = re.findall(r"^\.ft CW\n(.*?)^\.ft R\n", text, re.S | re.M)
    return [b.replace("\\e", "\\").replace("\\&", "").replace("\\-", "-") for b in blocks]


class Docs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir()
        env = dict(os.environ, DEMO_OUT=cls.tmp.join("out"))
        p = subprocess.run(["sh", os.path.join(ROOT, "demo", "demo.sh"), build_dir()], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        cls.code = p.returncode
        cls.demo = p.stdout.decode("latin-1")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_demo_runs(self):
        self.assertEqual(0, self.code, self.demo)
        self.assertIn("$ ./morvake DISC.CUE", self.demo)

    def test_readme_examples_are_what_the_demo_prints(self):
        examples = readme_examples()
        commands = [b.split("\n")[0] for b in examples]
        for command in ("$ ./veslin TRACK1.WAV TRACK1.BIN", "$ ./veslin -a -sp RIP_A.BIN RIP_B.BIN",
                        "$ ./morvake DISC.CUE"):
            self.assertIn(command, commands)
        for block in examples:
            with self.subTest(block.split("\n")[0]):
                if ".flac" in block and "flac is not installed" in self.demo:
                    continue  # the demo makes its FLAC rip with the flac program
                self.assertIn(block, self.demo)

    def test_manual_examples_are_what_the_demo_prints(self):
        for page in ("veslin.1", "morvake.1"):
            for block in man_examples(page):
                with self.subTest(page=page, first=block.split("\n")[0]):
                    if ".flac" in block and "flac is not installed" in self.demo:
                        continue
                    # The whole of what the command printed: what follows is the
                    # demo's own (the exit code, or blank lines before its next step).
                    self.assertRegex(self.demo, re.escape(block) + r"\n(\(exit code|\n|$)")


class Batch(unittest.TestCase):
    """The README's loops over many files, run as they stand."""

    def test_batch_examples(self):
        import shutil
        block = readme_shell_block("xargs")
        self.assertIsNotNone(block)
        tmp = TempDir()
        try:
            tools = tmp.join("tools")
            os.mkdir(tools)
            for name in ("morvake", "veslin"):
                shutil.copy2(os.path.join(build_dir(), name), os.path.join(tools, name))
            subprocess.run([os.path.join(tools, "morvake"), "-i", "0"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, check=True)
            os.mkdir(tmp.join("rips"))
            os.mkdir(tmp.join("refs"))
            audio = bytes(range(1, 256)) * 40
            for name, rip, ref in (("a.bin", audio, audio), ("b.bin", audio, audio[::-1]), ("c.bin", audio, None)):
                tmp.file(name, rip)
                tmp.file("rips/" + name, rip)
                if ref is not None:
                    tmp.file("refs/" + name, ref)
            os.mkdir(tmp.join("d.bin"))  # not an image: its conversion fails
            env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
            p = subprocess.run(["sh", "-c", block], cwd=tmp.path, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            lines = p.stdout.decode().split("\n")
            self.assertEqual(["FAILED: d.bin"], [l for l in lines if l.startswith("FAILED")])
            self.assertIn("Can NOT read d.bin: it holds no cue sheet and no WAV, FLAC, WavPack, APE, ALAC, TTA or TAK track files !!",
                          p.stdout.decode())
            self.assertEqual(["ok   rips/a.bin", "DIFF rips/b.bin", "ERR  rips/c.bin"],
                             [l for l in lines if l[:4] in ("ok  ", "DIFF", "ERR ")])
            for name in ("a", "b", "c"):
                self.assertTrue(os.path.isfile(tmp.join(name + ".WAV")), name)
        finally:
            tmp.cleanup()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
