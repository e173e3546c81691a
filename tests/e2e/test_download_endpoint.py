"""POST /download through the real program: the job runs the yt-dlp it finds
on PATH (a fake that records its arguments). The body rules themselves are
unit-tested on the dispatcher and the connection."""
import glob
import os
import tempfile
import unittest

from harness import Velmar, main, request, write_fake_program

JSON = {"Content-Type": "application/json"}

# Records its arguments (one per line) and succeeds without output.
RECORDER = r"""#!/bin/sh
printf '%s\n' "$@" > "$ARGS_DIR/call.$$"
"""

FIXED = ["--force-over", "--lazy-playlist", "-j", "--newline", "--no-simulate", "--progress-template",
         "download:%(progress)j", "--print", 'post_process:{"status": "postprocessing"}', "--print",
         'after_move:{"status": "done", "path": %(filepath)j}', "--progress"]


def tail(preset_args, url):
    return FIXED + preset_args + ["--output", "./out/%(title)s.%(ext)s", "--", url]


class DownloadEndpoint(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="velmar-bin-")
        self.args_dir = tempfile.mkdtemp(prefix="velmar-args-")
        write_fake_program(self.bin, "yt-dlp", RECORDER)
        self.app = Velmar(env={"PATH": self.bin + ":" + os.environ["PATH"], "ARGS_DIR": self.args_dir})

    def tearDown(self):
        self.app.stop()

    def calls(self):
        """The recorded argument lists; read once the jobs have finished, so
        every record is complete."""
        result = []
        for path in sorted(glob.glob(os.path.join(self.args_dir, "call.*"))):
            with open(path) as f:
                result.append(f.read().split("\n")[:-1])
        return result

    def post(self, body, headers=JSON):
        return request("POST", "/download", headers, body)

    def assert_ok(self, answer):
        self.assertEqual((answer.status, answer.body), (200, b""), answer)
        self.assertEqual(answer.headers["content-length"], "0")
        self.assertNotIn("content-type", answer.headers)

    def test_object_and_array_bodies_start_jobs_with_their_values(self):
        cases = [
            (b'{"video_url":"https://a.test/1"}', "https://a.test/1", []),
            (b'{"video_url":"https://a.test/2","preset":null}', "https://a.test/2", []),
            (b'{"preset":"mp3","x":[1,{"y":2}],"video_url":"https://a.test/3"}', "https://a.test/3",
             ["-x", "--audio-format", "mp3"]),
            (b'["https://a.test/4","ogg"]', "https://a.test/4", ["-x", "--audio-format", "vorbis"]),
            (b'["https://a.test/5",null]', "https://a.test/5", []),
            (b'{"video_url":"-rf"}', "-rf", []),
            (b'{"video_url":""}', "", []),
        ]
        for body, url, preset_args in cases:
            with self.subTest(body=body):
                for f in glob.glob(os.path.join(self.args_dir, "call.*")):
                    os.remove(f)
                self.assert_ok(self.post(body))
                self.app.wait_for_line("Successfully converted: " + url)
                self.assertEqual(self.calls(), [tail(preset_args, url)])

    def test_two_identical_requests_start_two_jobs(self):
        for _ in range(2):
            self.assert_ok(self.post(b'{"video_url":"https://a.test/same","preset":"mp4"}'))
        self.app.wait_for_line("Successfully converted: https://a.test/same", count=2)
        self.assertEqual(len(self.calls()), 2)

    def test_missing_yt_dlp_fails_the_root_task(self):
        self.app.stop()
        self.app = Velmar(env={"PATH": tempfile.mkdtemp(prefix="velmar-empty-")})
        self.assert_ok(self.post(b'{"video_url":"https://a.test/none"}'))
        line = self.app.wait_for_line("Failed to download https://a.test/none: *")[0]
        self.assertEqual(line, "Failed to download https://a.test/none: No such file or directory (os error 2).")


if __name__ == "__main__":
    main()
