"""morvake -d: both databases' answers fetched from a server this test starts on
the loopback (no test reaches any other host), kept in the user's cache for a
day; a disc a database lacks is a line, a failure names the address and the
run goes on with what it has."""
import http.server
import os
import re
import socket
import struct
import sys
import time
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from make_ctdb import response  # noqa: E402
from util import TempDir, disc_sheet, own_morvake, run, sound  # noqa: E402

S = 2352
LENGTHS = (60, 45, 71)


class Server(http.server.ThreadingHTTPServer):
    """Answers each path as `routes` says: (status, body, extra headers); counts
    the requests and keeps their User-Agent."""
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.routes, self.requests, self.agents, self.ranges = {}, {}, set(), {}
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.server_address[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?")[0]
        self.server.requests[path] = self.server.requests.get(path, 0) + 1
        self.server.agents.add(self.headers.get("User-Agent"))
        if self.headers.get("Range"):
            self.server.ranges[path] = self.headers.get("Range")
        status, body, headers = self.server.routes.get(path, (404, b"not here", {}))
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def fetch_env(tmp, base, **more):
    """The environment of a run that asks only the server at `base` (no proxy),
    its cache in `tmp`; `more` added."""
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env.update(XDG_CACHE_HOME=tmp.join("cache"), MORVAKE_ACCURATERIP_URL=base + "/accuraterip", MORVAKE_CTDB_URL=base,
               no_proxy="*", **more)
    return env


def served_folder(test):
    """A test's own folder with its own morvake, and a server on the loopback,
    both gone when the test ends: (folder, morvake, server)."""
    tmp = TempDir()
    test.addCleanup(tmp.cleanup)
    exe = own_morvake(tmp, 0)
    server = Server()
    test.addCleanup(server.shutdown)
    return tmp, exe, server


class Silent:
    """A port that takes connections and never answers."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(8)
        self.held = []
        threading.Thread(target=self.hold, daemon=True).start()

    def hold(self):
        while True:
            try:
                self.held.append(self.socket.accept()[0])
            except OSError:
                return

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.socket.getsockname()[1]


class Fetch(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.exe = own_morvake(self.tmp, 0)
        self.tracks = [sound(n * S, 60 + i) for i, n in enumerate(LENGTHS)]
        self.tmp.file("disc.bin", b"".join(self.tracks))
        self.tmp.file("disc.cue", disc_sheet("disc.bin", LENGTHS))
        self.server = Server()
        self.addCleanup(self.server.shutdown)
        code, out = self.morvake(["-n", "disc.cue"], self.server.base)
        self.id = re.search(r"AccurateRip ID (\S+)", out).group(1)
        self.v1 = re.findall(r"^\d\d .* ([0-9a-f]{8})  [0-9a-f]{8}$", out, re.M)
        # The addresses shown are those the fetch asks.
        self.ar_path = re.search(r"Database file: " + re.escape(self.server.base) + r"(/accuraterip/\S+)", out).group(1)
        self.assertRegex(out, r"\nCTDB lookup: " + re.escape(self.server.base) + r"/lookup2\.php\?")
        self.ctdb_path = "/lookup2.php"

    def tearDown(self):
        self.tmp.cleanup()

    def morvake(self, args, base, timeout=None):
        env = fetch_env(self.tmp, base)
        if timeout:
            env["MORVAKE_FETCH_TIMEOUT"] = str(timeout)
        code, out, _ = run([self.exe] + args, cwd=self.tmp.path, stdin=b"", env=env)
        return code, out.decode("latin-1")

    def accuraterip_file(self):
        n, id1, id2, freedb = self.id.split("-")
        body = struct.pack("<BIII", int(n), int(id1, 16), int(id2, 16), int(freedb, 16))
        return body + b"".join(struct.pack("<BII", 7, int(v, 16), 0) for v in self.v1)

    def serve(self, ar=None, ctdb=None):
        routes = self.server.routes
        routes.clear()
        if ar is not None:
            routes[self.ar_path] = ar
        if ctdb is not None:
            routes[self.ctdb_path] = ctdb

    def test_both_found_then_taken_from_the_cache(self):
        self.serve(ar=(200, self.accuraterip_file(), {}), ctdb=(200, response([(3, self.tracks)]), {}))
        code, out = self.morvake(["-n", "-d", "disc.cue"], self.server.base)
        self.assertEqual(0, code, out)
        self.assertIn("AccurateRip: fetching %s%s ...... " % (self.server.base, self.ar_path), out)
        self.assertIn("CTDB: fetching %s/lookup2.php?version=3&ctdb=1&fuzzy=1&metadata=default&toc=0:60:105:176 ...... "
                      % self.server.base, out)
        self.assertIn("AccurateRip: accurate, 3 of 3 tracks (confidence 7 to 7 of 7)", out)
        self.assertIn("CTDB: accurate, 3 of 3 tracks (confidence 3 of 3)", out)
        self.assertEqual({self.ar_path: 1, self.ctdb_path: 1}, self.server.requests)
        self.assertEqual({"morvake/1.2"}, self.server.agents)
        cache = sorted(os.listdir(self.tmp.join("cache/morvake")))
        self.assertEqual(2, len(cache), cache)
        code, again = self.morvake(["-n", "-d", "disc.cue"], self.server.base)
        self.assertEqual(0, code, again)
        self.assertIn("fetched before (in the cache)", again)
        self.assertEqual({self.ar_path: 1, self.ctdb_path: 1}, self.server.requests)

    def test_missing_answers_are_lines(self):
        cases = [
            ("AccurateRip lacks the disc", None, (200, response([(3, self.tracks)]), {}), 0,
             ["AccurateRip: not in the AccurateRip database", "CTDB: accurate, 3 of 3 tracks"]),
            ("the CTDB lacks it (an empty answer)", (200, self.accuraterip_file(), {}), (200, b"", {}), 0,
             ["CTDB: not in the CTDB", "AccurateRip: accurate, 3 of 3 tracks"]),
            ("neither has it", None, (200, response([]), {}), 2,
             ["AccurateRip: not in the AccurateRip database", "CTDB: not in the CTDB"]),
        ]
        for what, ar, ctdb, code, lines in cases:
            with self.subTest(what):
                self.serve(ar=ar, ctdb=ctdb)
                got, out = self.morvake(["-n", "-d", "disc.cue"], self.server.base)
                self.assertEqual(code, got, out)
                for line in lines:
                    self.assertIn(line, out)
                got, again = self.morvake(["-n", "-d", "disc.cue"], self.server.base)
                self.assertEqual(code, got, again)
                # Kept an hour, and the file named, to be removed sooner.
                cache = os.path.join(self.tmp.join("cache"), "morvake")
                kept = [n for n in os.listdir(cache) if os.path.getsize(os.path.join(cache, n)) == 0]
                self.assertTrue(kept, os.listdir(cache))
                for name in kept:
                    self.assertIn("%s, fetched less than an hour ago (not in the database; kept as %s)"
                                  % (name, os.path.join(cache, name)), again)
                asked = dict(self.server.requests)
                hour_ago = time.time() - 3601
                for name in kept:
                    os.utime(os.path.join(cache, name), (hour_ago, hour_ago))
                got, later = self.morvake(["-n", "-d", "disc.cue"], self.server.base)
                self.assertNotIn("fetched less than an hour ago", later)
                self.assertEqual(sum(asked.values()) + len(kept), sum(self.server.requests.values()))
                os.system("rm -rf '%s'" % self.tmp.join("cache"))

    def test_an_answer_the_check_refuses_is_said_and_the_run_goes_on(self):
        # The fetch holds an answer to the check's own rule: one the check would
        # refuse is a line, is not kept, and the other database decides.
        too_large = self.accuraterip_file() * (2**20 // len(self.accuraterip_file()) + 1)
        cases = [
            ("a CTDB answer for another count of tracks", (200, self.accuraterip_file(), {}),
             (200, response([(3, self.tracks[:2])]), {}), self.ctdb_path,
             "none of its entries is for a disc of 3 audio tracks", "AccurateRip: accurate, 3 of 3 tracks"),
            ("an AccurateRip file past the check's 1 MB", (200, too_large, {}),
             (200, response([(3, self.tracks)]), {}), self.ar_path,
             "it is too large for a database file of one disc", "CTDB: accurate, 3 of 3 tracks"),
        ]
        for what, ar, ctdb, refused, why, verdict in cases:
            with self.subTest(what):
                self.serve(ar=ar, ctdb=ctdb)
                for _ in range(2):
                    asked = self.server.requests.get(refused, 0)
                    code, out = self.morvake(["-n", "-d", "disc.cue"], self.server.base)
                    self.assertEqual(0, code, out)
                    self.assertRegex(out, r"Can NOT fetch %s%s\S*: %s !!" % (re.escape(self.server.base),
                                                                          re.escape(refused), re.escape(why)))
                    self.assertIn(verdict, out)
                    # Not kept: the next run asks again.
                    self.assertEqual(asked + 1, self.server.requests[refused])
                os.system("rm -rf '%s'" % self.tmp.join("cache"))

    def test_an_enhanced_cd_is_asked_again_with_the_ctdb_data_track(self):
        # The sheet lists the audio only: AccurateRip has no disc of that id.
        # The CTDB's entry has the data track in its toc; with it added,
        # AccurateRip is asked again under the whole disc's id.
        import subprocess
        from make_dbar import disc_id
        data = 8424
        whole = disc_id(LENGTHS, data_track=data)
        for i, t in enumerate(self.tracks):
            self.tmp.file("t%d.raw" % (i + 1), t)
        subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_dbar.py"),
                        "--data-track", str(data), "-o", "whole.bin", "--chunk", "v1:7", "t1.raw", "t2.raw", "t3.raw"],
                       cwd=self.tmp.path, check=True, stdout=subprocess.DEVNULL)
        id1 = whole.split("-")[1]
        whole_path = "/accuraterip/%s/%s/%s/dBAR-%s.bin" % (id1[-1], id1[-2], id1[-3], whole)
        self.serve(ctdb=(200, response([(3, self.tracks)], toc="0:60:105:-11576:20000"), {}))
        self.server.routes[whole_path] = (200, open(self.tmp.join("whole.bin"), "rb").read(), {})
        code, out = self.morvake(["-n", "-d", "disc.cue"], self.server.base)
        self.assertEqual(0, code, out)
        self.assertIn("AccurateRip: not in the AccurateRip database\n", out)
        self.assertIn("Enhanced CD: data track of %d sectors, from the CTDB's table of contents: "
                      "AccurateRip is asked again\n" % data, out)
        self.assertIn("AccurateRip: accurate, 3 of 3 tracks (confidence 7 to 7 of 7)", out)
        self.assertIn("CTDB: accurate, 3 of 3 tracks", out)
        self.assertIn("AccurateRip ID %s\n" % whole, out)
        self.assertEqual(1, self.server.requests[whole_path])

    def test_redirects_are_followed(self):
        self.serve(ar=(302, b"", {"Location": "/elsewhere/ar.bin"}), ctdb=(301, b"", {"Location": "/elsewhere/c.xml"}))
        self.server.routes["/elsewhere/ar.bin"] = (200, self.accuraterip_file(), {})
        self.server.routes["/elsewhere/c.xml"] = (200, response([(2, self.tracks)]), {})
        code, out = self.morvake(["-n", "-d", "disc.cue"], self.server.base)
        self.assertEqual(0, code, out)
        self.assertIn("AccurateRip: accurate", out)
        self.assertIn("CTDB: accurate", out)

    def test_a_corrupt_answer_is_refused_and_not_kept(self):
        self.serve(ar=(200, self.accuraterip_file(), {}), ctdb=(200, b'<ctdb><entry confidence="1"', {}))
        code, out = self.morvake(["-n", "-d", "disc.cue"], self.server.base)
        self.assertEqual(0, code, out)
        self.assertIn("Can NOT fetch %s/lookup2.php?" % self.server.base, out)
        self.assertIn("it is not a well-formed CTDB response", out)
        self.assertIn("AccurateRip: accurate, 3 of 3 tracks", out)
        self.assertIn("AR v2     AccurateRip\n", out)
        self.morvake(["-n", "-d", "disc.cue"], self.server.base)
        self.assertEqual(2, self.server.requests[self.ctdb_path])
        # A server's error page is no answer either.
        self.serve(ar=(500, b"<html>oops</html>", {}), ctdb=(200, response([(2, self.tracks)]), {}))
        os.system("rm -rf '%s'" % self.tmp.join("cache"))
        code, out = self.morvake(["-n", "-d", "disc.cue"], self.server.base)
        self.assertEqual(0, code, out)
        self.assertIn("the server answered HTTP 500", out)

    def test_a_server_that_answers_nothing(self):
        silent = Silent()
        self.addCleanup(silent.socket.close)
        code, out = self.morvake(["-n", "-d", "disc.cue"], silent.base, timeout=1)
        self.assertEqual(1, code, out)
        self.assertEqual(2, out.count("Timeout was reached"), out)
        self.assertIn("Can NOT fetch %s/accuraterip/" % silent.base, out)
        self.assertIn("Can NOT fetch %s/lookup2.php?" % silent.base, out)
        self.assertNotIn("Track 01", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
