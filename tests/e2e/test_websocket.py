"""The update WebSocket through the real server, with a client that controls frames."""
import json
import os
import tempfile
import unittest

from harness import Velmar, main, request, write_fake_program
from wsclient import PING, PONG, TEXT, WebSocket

EMPTY = '{"state":{"tasks":{}}}'
JSON = {"Content-Type": "application/json"}

ONE_VIDEO = r"""#!/bin/sh
echo '{"_type":"video","original_url":"https://media.test/v","title":"Clip","thumbnail":"https://media.test/t.jpg"}'
echo '{"status":"downloading","downloaded_bytes":50,"total_bytes":100}'
echo '{"status":"postprocessing"}'
mkdir -p out && : > out/Clip.mp4
printf '{"status":"done","path":"%s/out/Clip.mp4"}\n' "$PWD"
"""

# A burst of 2,000 progress lines, printed as fast as the shell can.
BURST = r"""#!/bin/sh
echo '{"_type":"video","original_url":"https://media.test/b","title":"Burst"}'
i=1
while [ $i -le 2000 ]; do
  echo "{\"status\":\"downloading\",\"downloaded_bytes\":$i,\"total_bytes\":2000}"
  i=$((i+1))
done
"""

# Many progress lines for one video with a long title, so every table is large.
FLOOD = r"""#!/bin/sh
title=$(head -c 40000 /dev/zero | tr '\0' 'x')
echo "{\"_type\":\"video\",\"original_url\":\"https://media.test/v\",\"title\":\"$title\"}"
i=0
while [ $i -lt 20000 ]; do
  echo "{\"status\":\"downloading\",\"downloaded_bytes\":$i,\"total_bytes\":20000}"
  i=$((i+1))
done
mkdir -p out && : > out/Flood.mp4
printf '{"status":"done","path":"%s/out/Flood.mp4"}\n' "$PWD"
"""


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def tasks(frame):
    return json.loads(frame)["state"]["tasks"]


class Handshake(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = Velmar()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()

    def test_failed_checks_answer_400_with_their_reason(self):
        cases = [
            ({"Upgrade": None}, "No WebSocket Upgrade header found"),
            ({"Upgrade": "h2c"}, "No WebSocket Upgrade header found"),
            ({"Connection": "keep-alive"}, "No Connection upgrade"),
            ({"Sec-WebSocket-Version": None}, "WebSocket version header is required"),
            ({"Sec-WebSocket-Version": "12"}, "Unsupported WebSocket version"),
            ({"Sec-WebSocket-Key": None}, "Handshake error"),
        ]
        for headers, reason in cases:
            with self.subTest(reason=reason, headers=headers), WebSocket(headers=headers) as ws:
                self.assertEqual(ws.status_line, "HTTP/1.1 400 " + reason)
                self.assertEqual(ws.headers.get("content-length"), "0")

    def test_refused_origin_gets_400_and_no_session(self):
        with WebSocket(headers={"Origin": "http://localhost:49333"}) as ws:
            self.assertEqual(ws.status, 400)

    def test_accepted_versions_and_headers(self):
        for version in ("13", "8", "7"):
            with self.subTest(version=version), WebSocket(headers={
                    "Sec-WebSocket-Version": version, "Connection": "keep-alive, Upgrade",
                    "Upgrade": "WebSocket", "Sec-WebSocket-Protocol": "chat"}) as ws:
                self.assertEqual(ws.status, 101)
                self.assertEqual(ws.headers["access-control-allow-origin"], "http://127.0.0.1:49333")
                self.assertIn("Origin", ws.headers["vary"])
                self.assertNotIn("sec-websocket-protocol", ws.headers)
                self.assertEqual(ws.recv_text(), EMPTY)


class Session(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="velmar-bin-")
        self.app = Velmar(env={"PATH": self.bin + ":" + os.environ["PATH"]})

    def tearDown(self):
        self.app.stop()

    def test_first_frame_ping_and_ignored_text(self):
        with WebSocket() as ws:
            self.assertEqual(ws.recv_text(), EMPTY)
            ws.send_frame(TEXT, b"hello")
            ws.send_frame(PING, b"abc")
            self.assertEqual(ws.recv_frame(), (PONG, b"abc"))

    def test_a_third_page_makes_every_page_receive_a_frame(self):
        with WebSocket() as a:
            self.assertEqual(a.recv_text(), EMPTY)
            with WebSocket() as b:
                self.assertEqual(b.recv_text(), EMPTY)
                self.assertEqual(a.recv_text(), EMPTY, "b's refresh reaches a as well")
                with WebSocket() as c:
                    for ws in (a, b, c):
                        self.assertEqual(ws.recv_text(), EMPTY)

    def test_a_page_that_reads_gets_every_table_of_a_download_in_order(self):
        write_fake_program(self.bin, "yt-dlp", ONE_VIDEO)
        with WebSocket() as ws:
            ws.recv_text()
            answer = request("POST", "/download", JSON, b'{"video_url":"https://media.test/v"}')
            self.assertEqual(answer.status, 200)
            seen = []
            while True:
                table = tasks(ws.recv_text())
                seen.append({i: (t["status"], t["progress"], t["resultPath"]) for i, t in table.items()})
                if len(table) == 1 and next(iter(table.values()))["status"] == "COMPLETE":
                    break
            root, video = sorted(seen[2].keys() | seen[3].keys(), key=int)[:2]
            # One table after each of the job's seven messages, none skipped.
            self.assertEqual(seen, [
                {root: ("NEW", None, None)},
                {root: ("EXTRACTING", None, None)},
                {root: ("EXTRACTING", None, None), video: ("NEW", None, None)},
                {root: ("EXTRACTING", None, None), video: ("DOWNLOADING", 0.5, None)},
                {root: ("EXTRACTING", None, None), video: ("POST_PROCESSING", None, None)},
                {root: ("EXTRACTING", None, None), video: ("COMPLETE", None, "Clip.mp4")},
                {video: ("COMPLETE", None, "Clip.mp4")},
            ])

    def test_a_page_that_reads_gets_every_table_of_a_burst(self):
        write_fake_program(self.bin, "yt-dlp", BURST)
        with WebSocket(timeout=60) as ws:
            ws.recv_text()
            self.assertEqual(request("POST", "/download", JSON, b'{"video_url":"https://media.test/b"}').status, 200)
            progress = []
            while len(progress) < 2000:
                table = tasks(ws.recv_text())
                video = [t for t in table.values() if t["videoUrl"] == "https://media.test/b" and t["title"]]
                if video and video[0]["status"] == "DOWNLOADING":
                    progress.append(video[0]["progress"])
            self.assertEqual(progress, [i / 2000 for i in range(1, 2001)])

    def test_a_page_that_stops_reading_gets_the_newest_table_and_memory_stays_bounded(self):
        write_fake_program(self.bin, "yt-dlp", FLOOD)
        with WebSocket(rcvbuf=4096) as slow:
            slow.recv_text()
            before = rss_kib(self.app.proc.pid)
            self.assertEqual(request("POST", "/download", JSON, b'{"video_url":"https://media.test/flood"}').status, 200)
            self.app.wait_for_line("Successfully converted: https://media.test/flood", timeout=300)
            grown_mib = (rss_kib(self.app.proc.pid) - before) / 1024
            # 20,000 tables of 40 KB each would be 800 MB if they queued up;
            # the allocator's own churn stays far below that (the benchmark
            # measures it).
            print(f"\nmemory grew by {grown_mib:.1f} MiB while a page did not read")
            self.assertLess(grown_mib, 200, f"memory grew by {grown_mib:.0f} MiB")
            frames = 0
            while True:
                table = tasks(slow.recv_text())
                frames += 1
                done = [t for t in table.values() if t["status"] == "COMPLETE" and t["resultPath"] == "Flood.mp4"]
                if done and len(table) == len([t for t in table.values() if t["status"] == "COMPLETE"]):
                    break
            self.assertLess(frames, 20000, "the backlog was not superseded")


class PacedSession(unittest.TestCase):
    """/ws/paced: the same tables, but only the newest once the page has answered the last."""

    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="velmar-bin-")
        self.app = Velmar(env={"PATH": self.bin + ":" + os.environ["PATH"]})

    def tearDown(self):
        self.app.stop()

    def test_same_handshake_first_table_and_pings(self):
        with WebSocket(path="/ws/paced", headers={"Sec-WebSocket-Version": "8"}) as ws:
            self.assertEqual(ws.status, 101)
            self.assertEqual(ws.headers["access-control-allow-origin"], "http://127.0.0.1:49333")
            self.assertEqual(ws.recv_text(), EMPTY)
            ws.send_frame(PING, b"abc")
            self.assertEqual(ws.recv_frame(), (PONG, b"abc"))
        with WebSocket(path="/ws/paced", headers={"Origin": "http://localhost:49333"}) as ws:
            self.assertEqual(ws.status, 400)
        with WebSocket(path="/ws/paced", headers={"Upgrade": None}) as ws:
            self.assertEqual(ws.status_line, "HTTP/1.1 400 No WebSocket Upgrade header found")

    def test_a_page_that_answers_late_skips_to_the_newest_table(self):
        write_fake_program(self.bin, "yt-dlp", BURST)
        with WebSocket(path="/ws/paced", timeout=60) as paced, WebSocket(timeout=60) as watcher:
            watcher.recv_text()
            self.assertEqual(paced.recv_text(), EMPTY)  # not answered until the burst is over
            self.assertEqual(request("POST", "/download", JSON, b'{"video_url":"https://media.test/b"}').status, 200)
            sent = 1  # the watcher's refresh made one more broadcast
            while True:
                table = tasks(watcher.recv_text())
                sent += 1
                if [(t["title"], t["progress"]) for t in table.values()] == [("Burst", 1.0)]:
                    break  # the root task is gone and the video is done: the last table of the burst
            self.assertGreater(sent, 2000)
            frames = []
            while not frames or frames[-1] != table:
                paced.send_frame(TEXT, b"taken")
                frames.append(tasks(paced.recv_text()))
            # Every table the burst made went to the watcher; the paced page got
            # the newest each time it answered, a handful at most.
            self.assertLess(len(frames), 50, f"{len(frames)} tables after the answer")


if __name__ == "__main__":
    main()
