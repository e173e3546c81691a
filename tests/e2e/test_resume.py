"""Pause, resume and a resume after the program was killed, with Debian's
yt-dlp against a file and an HLS stream served on 127.0.0.1: the download goes
on from what it had (a Range request, the fragment it stopped at), and the
file ends identical to the source."""
import hashlib
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest

from harness import Velmar, main, request, wait_until
from test_jobs import group_members

JSON = {"Content-Type": "application/json"}


def kill_session(test, app, url):
    """The whole session goes at once, as at a power cut: the program and the
    yt-dlp fetching `url`, which leads a process group of its own."""
    groups = ytdlp_groups(url)
    test.assertEqual(len(groups), 1, groups)
    app.proc.send_signal(signal.SIGKILL)
    app.proc.wait(timeout=60)
    os.killpg(groups[0], signal.SIGKILL)
    wait_until(lambda: not group_members(groups[0]), "yt-dlp's group gone")


class HoldingServer:
    """Serves one file with byte ranges. A request without a Range gets the
    first half and then nothing more until the server is closed, so that a
    download is caught half done; a ranged request gets its part at once.
    Counts the bytes it sent and keeps each request's Range header."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        self.half = len(self.data) // 2
        self.sent = 0
        self.ranges = []
        self.lock = threading.Lock()
        self.closing = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def send_bytes(self, data):
                try:
                    self.wfile.write(data)
                    self.wfile.flush()
                except OSError:
                    return False
                with server.lock:
                    server.sent += len(data)
                return True

            def do_GET(self):
                ranged = self.headers.get("Range")
                with server.lock:
                    server.ranges.append(ranged)
                match = re.fullmatch(r"bytes=(\d+)-", ranged or "")
                start = int(match.group(1)) if match else 0
                body = server.data[start:]
                self.send_response(206 if match else 200)
                self.send_header("Content-Type", "video/mp4")
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("Content-Length", str(len(body)))
                if match:
                    self.send_header("Content-Range", f"bytes {start}-{len(server.data) - 1}/{len(server.data)}")
                self.end_headers()
                if match:
                    self.send_bytes(body)
                    return
                for at in range(0, server.half, 65536):
                    if not self.send_bytes(body[at:min(at + 65536, server.half)]):
                        return
                server.closing.wait()

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/film.mp4"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def resumed_at(self):
        with self.lock:
            return [int(r[len("bytes="):-1]) for r in self.ranges if r and r.startswith("bytes=") and r.endswith("-")]

    def close(self):
        self.closing.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def post(path, body=None):
    answer = request("POST", path, JSON if body is not None else None,
                     json.dumps(body).encode() if body is not None else None)
    return answer.status, json.loads(answer.body) if answer.body else None


def job(id_):
    return json.loads(request("GET", f"/jobs/{id_}").body)


def ytdlp_groups(url):
    """Process groups led by a yt-dlp fetching `url` (Debian's runs as python3
    /usr/bin/yt-dlp); other tests may run a yt-dlp of their own meanwhile."""
    groups = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            with open(f"/proc/{entry}/stat") as f:
                pgrp = int(f.read().rsplit(")", 1)[1].split()[2])
        except OSError:
            continue
        if any(a.endswith(b"yt-dlp") for a in argv[:2]) and url.encode() in argv and pgrp == int(entry):
            groups.append(pgrp)
    return groups


class Resume(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.media = tempfile.mkdtemp(prefix="velmar-media-")
        cls.source = os.path.join(cls.media, "film.mp4")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=6:size=640x360:rate=25",
                        "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "4M", cls.source], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.media, ignore_errors=True)

    def setUp(self):
        self.server = HoldingServer(self.source)
        self.addCleanup(self.server.close)
        self.workdir = tempfile.mkdtemp(prefix="velmar-e2e-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        self.env = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"}

    def part_file(self):
        out = os.path.join(self.workdir, "out")
        parts = [n for n in os.listdir(out) if n.endswith(".part")] if os.path.isdir(out) else []
        return os.path.join(out, parts[0]) if len(parts) == 1 else None

    def start_held_download(self):
        status, created = post("/jobs", {"url": self.server.url, "preset": "video"})
        self.assertEqual(status, 201, created)
        # The download itself has begun (yt-dlp's first look at the link is
        # no download) and has kept some of the first half; it stalls there.
        def downloading():
            tasks = job(created["id"])["tasks"]
            return (tasks and (tasks[0]["progress"] or 0) > 0 and self.part_file()
                    and os.path.getsize(self.part_file()) > 0)
        wait_until(downloading, "the download under way with bytes kept", timeout=120)
        return created["id"]

    def finish_and_compare(self, id_, kept):
        wait_until(lambda: job(id_)["state"] not in ("queued", "running"), "the resumed run's end", timeout=120)
        done = job(id_)
        self.assertEqual(done["state"], "succeeded", done)
        self.assertEqual(done["runs"], 2)
        self.assertEqual(sha256(os.path.join(self.workdir, "out", "film.mp4")), sha256(self.source))
        self.assertIsNone(self.part_file())
        # The second run asked for exactly what the partial file lacked. Each
        # run's look at the link (a plain GET, held like any) took a half of
        # its own; the download itself fetched nothing twice but what the
        # first run could not keep.
        self.assertIn(kept, self.server.resumed_at(), self.server.ranges)
        self.assertLessEqual(self.server.sent, 3 * self.server.half + len(self.server.data) - kept)

    def test_a_paused_download_resumes_from_its_partial_file(self):
        with Velmar(workdir=self.workdir, env=self.env):
            id_ = self.start_held_download()
            status, paused = post(f"/jobs/{id_}/pause")
            self.assertEqual(status, 202, paused)
            wait_until(lambda: job(id_)["state"] == "paused", "the job paused", timeout=60)
            kept = os.path.getsize(self.part_file())
            self.assertEqual(post(f"/jobs/{id_}/pause")[0], 409)

            status, resumed = post(f"/jobs/{id_}/resume")
            self.assertEqual(status, 202, resumed)
            self.assertEqual(resumed["id"], id_)
            self.finish_and_compare(id_, kept)

    def test_a_download_cut_short_by_a_killed_program_resumes_after_a_restart(self):
        app = Velmar(workdir=self.workdir, env=self.env)
        try:
            id_ = self.start_held_download()
            kill_session(self, app, self.server.url)
        finally:
            app.stop()
        kept = os.path.getsize(self.part_file())
        with Velmar(workdir=self.workdir, env=self.env):
            self.assertEqual(job(id_)["state"], "interrupted")
            status, resumed = post(f"/jobs/{id_}/resume")
            self.assertEqual(status, 202, resumed)
            self.finish_and_compare(id_, kept)

    def test_a_paused_download_stays_paused_through_a_killed_program(self):
        app = Velmar(workdir=self.workdir, env=self.env)
        try:
            id_ = self.start_held_download()
            self.assertEqual(post(f"/jobs/{id_}/pause")[0], 202)
            wait_until(lambda: job(id_)["state"] == "paused", "the job paused", timeout=60)
            kept = os.path.getsize(self.part_file())
            app.proc.send_signal(signal.SIGKILL)
            app.proc.wait(timeout=60)
        finally:
            app.stop()
        with Velmar(workdir=self.workdir, env=self.env):
            again = job(id_)
            self.assertEqual((again["state"], again["runs"]), ("paused", 1), again)
            self.assertEqual(os.path.getsize(self.part_file()), kept)
            self.assertEqual(post(f"/jobs/{id_}/resume")[0], 202)
            self.finish_and_compare(id_, kept)


class HoldingStream:
    """Serves an HLS stream; a segment from `held_from` on waits until the
    test lets it go, so that a download is caught part way. Keeps the path of
    every request."""

    def __init__(self, folder, held_from):
        self.requests = []
        self.lock = threading.Lock()
        self.released = threading.Event()
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=folder, **kwargs)

            def log_message(self, *args):
                pass

            def do_GET(self):
                with server.lock:
                    server.requests.append(self.path)
                segment = re.fullmatch(r"/seg(\d+)\.ts", self.path)
                if segment and int(segment.group(1)) >= held_from:
                    server.released.wait()
                try:
                    super().do_GET()
                except OSError:
                    pass  # yt-dlp stopped reading

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/stream.m3u8"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def segments_asked(self):
        with self.lock:
            return [int(m.group(1)) for p in self.requests if (m := re.fullmatch(r"/seg(\d+)\.ts", p))]

    def close(self):
        self.released.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class ResumeStream(unittest.TestCase):
    """The same with an HLS stream: yt-dlp keeps the fragment it stopped at
    in its .ytdl file, and the resumed run asks for no fragment again that
    the first run had."""

    HELD_FROM = 6

    @classmethod
    def setUpClass(cls):
        cls.media = tempfile.mkdtemp(prefix="velmar-stream-")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=12:size=320x240:rate=25",
                        "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-f", "hls", "-hls_time", "1",
                        "-hls_list_size", "0", "-hls_segment_filename", os.path.join(cls.media, "seg%03d.ts"),
                        os.path.join(cls.media, "stream.m3u8")], check=True)
        # The same stream fetched in one go, as the file to compare with.
        reference = tempfile.mkdtemp(prefix="velmar-reference-")
        server = HoldingStream(cls.media, 10**6)
        try:
            subprocess.run(["yt-dlp", "--ignore-config", "--force-over", "-o", "%(title)s.%(ext)s", "--", server.url],
                           cwd=reference, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            server.close()
        cls.expected = sha256(os.path.join(reference, "stream.mp4"))
        shutil.rmtree(reference, ignore_errors=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.media, ignore_errors=True)

    def setUp(self):
        self.server = HoldingStream(self.media, self.HELD_FROM)
        self.addCleanup(self.server.close)
        self.workdir = tempfile.mkdtemp(prefix="velmar-e2e-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        self.env = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"}

    def start_held_download(self):
        status, created = post("/jobs", {"url": self.server.url, "preset": None})
        self.assertEqual(status, 201, created)
        wait_until(lambda: self.HELD_FROM in self.server.segments_asked(), "the download held part way", timeout=120)
        return created["id"]

    def finish_and_compare(self, id_, asked_before):
        self.server.released.set()
        wait_until(lambda: job(id_)["state"] not in ("queued", "running"), "the resumed run's end", timeout=120)
        done = job(id_)
        self.assertEqual((done["state"], done["runs"]), ("succeeded", 2), done)
        self.assertEqual(sha256(os.path.join(self.workdir, "out", "stream.mp4")), self.expected)
        again = self.server.segments_asked()[asked_before:]
        self.assertTrue(again, "the resumed run fetched nothing")
        self.assertGreaterEqual(min(again), self.HELD_FROM, f"fetched again: {again}")

    def test_a_paused_stream_resumes_at_its_fragment(self):
        with Velmar(workdir=self.workdir, env=self.env):
            id_ = self.start_held_download()
            self.assertEqual(post(f"/jobs/{id_}/pause")[0], 202)
            wait_until(lambda: job(id_)["state"] == "paused", "the job paused", timeout=60)
            asked = len(self.server.segments_asked())
            self.assertEqual(post(f"/jobs/{id_}/resume")[0], 202)
            self.finish_and_compare(id_, asked)

    def test_a_stream_cut_short_by_a_killed_program_resumes_after_a_restart(self):
        app = Velmar(workdir=self.workdir, env=self.env)
        try:
            id_ = self.start_held_download()
            kill_session(self, app, self.server.url)
        finally:
            app.stop()
        asked = len(self.server.segments_asked())
        with Velmar(workdir=self.workdir, env=self.env):
            self.assertEqual(job(id_)["state"], "interrupted")
            self.assertEqual(post(f"/jobs/{id_}/resume")[0], 202)
            self.finish_and_compare(id_, asked)


if __name__ == "__main__":
    main()
