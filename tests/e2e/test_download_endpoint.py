"""POST /download through the real server, with a fake yt-dlp that records its arguments."""
import glob
import gzip
import http.client
import os
import tempfile
import time
import unittest

from harness import HOST, PORT, Velmar, main, request, send_then_read, write_fake_program

JSON = {"Content-Type": "application/json"}
LIMIT = 2097152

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

    def calls(self, count, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            files = glob.glob(os.path.join(self.args_dir, "call.*"))
            if len(files) >= count:
                time.sleep(0.2)
                break
            time.sleep(0.05)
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
                self.assertEqual(self.calls(1), [tail(preset_args, url)])
                self.app.wait_for_line("Successfully converted: " + url)

    def test_two_identical_requests_start_two_jobs(self):
        for _ in range(2):
            self.assert_ok(self.post(b'{"video_url":"https://a.test/same","preset":"mp4"}'))
        self.assertEqual(len(self.calls(2)), 2)
        self.app.wait_for_line("Downloading: https://a.test/same", count=2)

    def test_refused_bodies_start_nothing(self):
        cases = [
            ({"Content-Type": "text/plain"}, b'{"video_url":"u"}', 400, "Content type error"),
            ({}, b'{"video_url":"u"}', 400, "Content type error"),
            (JSON, b"{}", 400, "Json deserialize error: missing field `video_url` at line 1 column 2"),
            (JSON, b'{"video_url":"a","video_url":"a"}', 400,
             "Json deserialize error: duplicate field `video_url` at line 1 column 28"),
            (JSON, b'{"video_url":5}', 400,
             "Json deserialize error: invalid type: integer `5`, expected a string at line 1 column 14"),
            (JSON, b'["u"]', 400,
             "Json deserialize error: invalid length 1, expected struct DownloadRequest with 2 elements at line 1 column 5"),
            (JSON, b'{"video_url":"u"', 400, "Json deserialize error: EOF while parsing an object at line 1 column 16"),
        ]
        for headers, body, status, text in cases:
            with self.subTest(body=body, headers=headers):
                answer = self.post(body, headers)
                self.assertEqual((answer.status, answer.text), (status, text))
                self.assertEqual(answer.headers["content-type"], "text/plain; charset=utf-8")
        for content_type in ("application/json; charset=utf-8", "text/json", "application/vnd.api+json"):
            with self.subTest(content_type=content_type):
                self.assertEqual(self.post(b"{}", {"Content-Type": content_type}).status, 400)
        time.sleep(0.5)
        self.assertEqual(self.calls(0), [])
        self.assertFalse(any(l.startswith("Downloading:") for l in self.app.stdout_lines))

    def body_of_size(self, size):
        head, end = b'{"video_url":"https://a.test/big","pad":"', b'"}'
        return head + b"x" * (size - len(head) - len(end)) + end

    def test_body_limit_counts_exact_bytes(self):
        self.assert_ok(self.post(self.body_of_size(LIMIT)))
        body = self.body_of_size(LIMIT + 1)
        head = (b"POST /download HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                b"Content-Length: %d\r\n\r\n" % len(body))
        answer = send_then_read(head, body)
        self.assertTrue(answer.startswith(b"HTTP/1.1 413 Payload Too Large\r\n"), answer[:200])
        self.assertTrue(answer.endswith(
            b"\r\n\r\nJSON payload (2097153 bytes) is larger than allowed (limit: 2097152 bytes)."), answer[-200:])
        self.assertEqual(len(self.calls(1)), 1)

    def test_streamed_body_past_the_limit(self):
        conn = http.client.HTTPConnection(HOST, PORT, timeout=10)
        body = self.body_of_size(LIMIT + 1)
        conn.putrequest("POST", "/download")
        conn.putheader("Content-Type", "application/json")
        conn.putheader("Transfer-Encoding", "chunked")
        conn.endheaders()
        try:
            for i in range(0, len(body), 65536):
                piece = body[i:i + 65536]
                conn.send(b"%x\r\n%s\r\n" % (len(piece), piece))
            conn.send(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass
        resp = conn.getresponse()
        self.assertEqual((resp.status, resp.read().decode()),
                         (413, "JSON payload has exceeded limit (2097152 bytes)."))
        conn.close()

    def test_compressed_body_that_inflates_past_the_limit(self):
        bomb = gzip.compress(b'{"video_url":"u","pad":"' + b"0" * (64 * 1024 * 1024) + b'"}')
        self.assertLess(len(bomb), LIMIT)
        answer = self.post(bomb, dict(JSON, **{"Content-Encoding": "gzip"}))
        self.assertEqual((answer.status, answer.text), (413, "JSON payload has exceeded limit (2097152 bytes)."))

    def test_missing_yt_dlp_fails_the_root_task(self):
        self.app.stop()
        self.app = Velmar(env={"PATH": tempfile.mkdtemp(prefix="velmar-empty-")})
        self.assert_ok(self.post(b'{"video_url":"https://a.test/none"}'))
        line = self.app.wait_for_line("Failed to download https://a.test/none: *")[0]
        self.assertEqual(line, "Failed to download https://a.test/none: No such file or directory (os error 2).")


if __name__ == "__main__":
    main()
