"""A real download: Debian's yt-dlp and ffmpeg against media served on 127.0.0.1,
with a fake notification server on a private session bus."""
import functools
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from harness import Velmar, main, request
from test_notifications import PrivateBus
from wsclient import WebSocket

JSON = {"Content-Type": "application/json"}


class MediaServer:
    """Serves a folder on 127.0.0.1 at a free port."""

    def __init__(self, folder):
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
        handler.log_message = lambda *a: None
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class TableWatcher:
    """Keeps every table the page would see."""

    def __init__(self):
        self.ws = WebSocket(timeout=600)
        self.tables = []
        self.lock = threading.Lock()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        try:
            while True:
                table = json.loads(self.ws.recv_text())["state"]["tasks"]
                with self.lock:
                    self.tables.append(table)
        except (ConnectionError, OSError):
            pass

    def latest(self):
        with self.lock:
            return self.tables[-1] if self.tables else {}

    def states_of(self, task_id):
        with self.lock:
            return [t[task_id]["status"] for t in self.tables if task_id in t]


class RealDownload(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.media = tempfile.mkdtemp(prefix="velmar-media-")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=320x240:rate=25",
                        "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "libx264", "-c:a", "aac",
                        "-shortest", os.path.join(cls.media, "clip.mp4")], check=True)
        for n in (1, 2, 3):
            shutil.copy(os.path.join(cls.media, "clip.mp4"), os.path.join(cls.media, f"part{n}.mp4"))
        with open(os.path.join(cls.media, "page.html"), "w") as f:
            f.write("<html><head><title>Three clips</title></head><body>"
                    + "".join(f'<video src="part{n}.mp4"></video>' for n in (1, 2, 3)) + "</body></html>")
        cls.server = MediaServer(cls.media)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.media, ignore_errors=True)

    def run_job(self, app, url, preset):
        finished = app.stdout_lines.count("Successfully converted: " + url)
        started = time.monotonic()
        answer = request("POST", "/download", JSON, json.dumps({"video_url": url, "preset": preset}).encode())
        self.assertEqual(answer.status, 200)
        app.wait_for_line("Successfully converted: " + url, timeout=300, count=finished + 1)
        return time.monotonic() - started

    def complete_tasks(self, watcher, expected):
        deadline = time.time() + 10
        while time.time() < deadline:
            done = {i: t for i, t in watcher.latest().items() if t["status"] == "COMPLETE"}
            if len(done) >= expected:
                return done
            time.sleep(0.1)
        self.fail(f"tables: {watcher.latest()}")

    def test_video_then_mp3_with_notifications(self):
        url = self.server.url + "/clip.mp4"
        with PrivateBus() as bus:
            bus.start_server()
            with Velmar(env=bus.env()) as app:
                watcher = TableWatcher()
                seconds = self.run_job(app, url, "video")
                print(f"\n[ measured ] real video download: {seconds:.1f} s")
                self.assertTrue(os.path.getsize(os.path.join(app.workdir, "out", "clip.mp4")) > 10000)
                done = self.complete_tasks(watcher, 1)
                (video_id, task), = done.items()
                self.assertEqual((task["videoUrl"], task["resultPath"], task["title"]), (url, "clip.mp4", "clip"))
                states = watcher.states_of(video_id)
                self.assertEqual(states[0], "NEW")
                self.assertIn("DOWNLOADING", states)
                self.assertEqual(states[-1], "COMPLETE")
                deadline = time.time() + 10
                while len(watcher.latest()) != 1 and time.time() < deadline:
                    time.sleep(0.05)
                self.assertEqual(list(watcher.latest()), [video_id], "the root task is removed")

                call = bus.calls.get(timeout=10)
                self.assertEqual(call["args"], ["velmar", 0, "firefox", "Task completed!",
                                                url + " has been downloaded.", [], {}, -1])

                seconds = self.run_job(app, url, "mp3")
                print(f"[ measured ] real mp3 download and conversion: {seconds:.1f} s")
                self.assertTrue(os.path.getsize(os.path.join(app.workdir, "out", "clip.mp3")) > 1000)
                mp3 = [t for t in self.complete_tasks(watcher, 2).values() if t["resultPath"] == "clip.mp3"]
                self.assertEqual(len(mp3), 1)
                self.assertEqual(bus.calls.get(timeout=10)["args"][4], url + " has been downloaded.")
                self.assertEqual(app.stdout_lines.count("Successfully converted: " + url), 2)

    def test_page_with_three_videos_gives_three_tasks(self):
        url = self.server.url + "/page.html"
        with Velmar(env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"}) as app:
            watcher = TableWatcher()
            seconds = self.run_job(app, url, "video")
            print(f"\n[ measured ] real three-video page: {seconds:.1f} s")
            done = self.complete_tasks(watcher, 3)
            self.assertEqual(len(done), 3)
            paths = sorted(t["resultPath"] for t in done.values())
            self.assertTrue(all(p.endswith(".mp4") for p in paths), paths)
            self.assertEqual(len(set(paths)), 3)
            for path in paths:
                self.assertTrue(os.path.exists(os.path.join(app.workdir, "out", path)))
            self.assertTrue(all(t["videoUrl"] for t in done.values()))


if __name__ == "__main__":
    main()
