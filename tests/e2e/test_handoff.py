"""POST /open-dir and /lossless-cut with fake desktop programs that record their arguments."""
import os
import subprocess
import tempfile
import time
import unittest

from harness import Velmar, main, request, write_fake_program

JSON = {"Content-Type": "application/json"}
# Each call records itself in a file of its own (children may run at the
# same time); the line end marks a record as complete.
RECORDER = r"""#!/bin/sh
printf '%s|' "${0##*/}" "$@" > "$CALLS/call.$$"
printf '\n' >> "$CALLS/call.$$"
"""


class HandOff(unittest.TestCase):
    def start(self, programs):
        self.bin = tempfile.mkdtemp(prefix="velmar-bin-")
        self.calls = tempfile.mkdtemp(prefix="velmar-calls-")
        for name in programs:
            write_fake_program(self.bin, name, RECORDER)
        # Only our fakes (and the shell they need) are on PATH.
        os.symlink("/bin/sh", os.path.join(self.bin, "sh"))
        self.app = Velmar(env={"PATH": self.bin, "CALLS": self.calls})

    def tearDown(self):
        self.app.stop()

    def complete_records(self):
        records = []
        for name in os.listdir(self.calls):
            with open(os.path.join(self.calls, name)) as f:
                text = f.read()
            if text.endswith("\n"):
                records.append(text[:-1].split("|")[:-1])
        return records

    def recorded(self, count, timeout=60):
        """The records, once `count` calls have completed theirs."""
        deadline = time.time() + timeout
        while len(records := self.complete_records()) < count and time.time() < deadline:
            time.sleep(0.05)
        return records

    def assert_empty_ok(self, answer, status=200):
        self.assertEqual((answer.status, answer.body), (status, b""), answer)
        self.assertNotIn("content-type", answer.headers)

    def test_open_dir_starts_the_file_manager_on_out(self):
        self.start(["xdg-open"])
        self.assert_empty_ok(request("POST", "/open-dir"))
        self.assert_empty_ok(request("POST", "/open-dir", {"Content-Type": "text/plain"}, b"anything at all"))
        self.assertEqual(self.recorded(2), [["xdg-open", "./out"], ["xdg-open", "./out"]])

    def test_lossless_cut_gets_the_path_below_out(self):
        self.start(["losslesscut"])
        cases = [(b'{"file":"clip.mp4"}', "out/clip.mp4"),
                 (b'["clip.mp4"]', "out/clip.mp4"),
                 (b'{"x":[1,2],"file":"sub/My clip.mp3"}', "out/sub/My clip.mp3"),
                 (b'{"file":"a/../b.mp4"}', "out/a/../b.mp4"),
                 (b'{"file":"missing.mp4"}', "out/missing.mp4")]
        for body, _ in cases:
            self.assert_empty_ok(request("POST", "/lossless-cut", JSON, body))
        self.assertEqual(sorted(self.recorded(len(cases))), sorted(["losslesscut", path] for _, path in cases))

    def test_paths_that_leave_the_output_folder_are_refused(self):
        self.start(["losslesscut"])
        for file in ["/etc/passwd", "../secret.mp4", "a/../../b", "..", "sub/../../x"]:
            with self.subTest(file=file):
                answer = request("POST", "/lossless-cut", JSON, ('{"file":"%s"}' % file).encode())
                self.assertEqual(answer.status, 400)
                self.assertEqual(answer.text, "The file must be a path inside the output folder.")
        # A refusal is answered before anything could start; a good request
        # after them is the only one recorded.
        self.assert_empty_ok(request("POST", "/lossless-cut", JSON, b'{"file":"ok.mp4"}'))
        self.assertEqual(self.recorded(1), [["losslesscut", "out/ok.mp4"]])

    def test_lossless_cut_body_errors(self):
        self.start(["losslesscut"])
        cases = [(b"{}", "Json deserialize error: missing field `file` at line 1 column 2"),
                 (b'{"file":5}', "Json deserialize error: invalid type: integer `5`, expected a string at line 1 column 9"),
                 (b"[]", "Json deserialize error: invalid length 0, expected struct LosslessCutArgs with 1 element at line 1 column 2"),
                 (b'{"file":"a","file":"a"}', "Json deserialize error: duplicate field `file` at line 1 column 18")]
        for body, text in cases:
            with self.subTest(body=body):
                answer = request("POST", "/lossless-cut", JSON, body)
                self.assertEqual((answer.status, answer.text), (400, text))
        self.assertEqual(self.complete_records(), [])

    def test_missing_programs(self):
        self.start([])
        self.assert_empty_ok(request("POST", "/open-dir"))
        self.assert_empty_ok(request("POST", "/lossless-cut", JSON, b'{"file":"clip.mp4"}'), 500)
        self.assert_empty_ok(request("POST", "/lossless-cut", JSON, b'{"file":"a\\u0000b"}'), 500)

    def test_finished_children_are_reaped(self):
        self.start(["xdg-open"])
        for _ in range(5):
            self.assert_empty_ok(request("POST", "/open-dir"))
        self.assertEqual(len(self.recorded(5)), 5)

        def zombies():
            states = subprocess.run(["ps", "-o", "stat=", "--ppid", str(self.app.proc.pid)],
                                    capture_output=True, text=True).stdout.split()
            return [s for s in states if s.startswith("Z")]

        # Reaped in the background: wait until it has happened.
        deadline = time.time() + 60
        while zombies() and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(zombies(), [], "a finished child lingers as a zombie")


if __name__ == "__main__":
    main()
