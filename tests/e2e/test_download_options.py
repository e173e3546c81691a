"""Choosing what to download, with Debian's yt-dlp and ffmpeg against media
served on 127.0.0.1: a page of four videos, each an HLS stream in three
qualities with English subtitles. The program probes it, then downloads three
of its videos at 720p with the subtitles embedded, into a folder of their own."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from harness import Velmar, main, request
from test_real_download import MediaServer

JSON = {"Content-Type": "application/json"}


def post_json(path, value):
    return request("POST", path, JSON, json.dumps(value).encode(), timeout=120)


def streams(path):
    """(codec_type, height) of each stream of a media file."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,height", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    return [(s["codec_type"], s.get("height")) for s in json.loads(out)["streams"]]


class DownloadOptions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.media = tempfile.mkdtemp(prefix="velmar-media-")
        variants = []
        for height in (360, 720, 1080):
            folder = os.path.join(cls.media, f"v{height}")
            os.makedirs(folder)
            subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi",
                            "-i", f"testsrc=duration=2:size={height * 16 // 9}x{height}:rate=25",
                            "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "libx264",
                            "-preset", "ultrafast", "-c:a", "aac", "-shortest", "-f", "hls", "-hls_time", "1",
                            "-hls_playlist_type", "vod", os.path.join(folder, "index.m3u8")], check=True)
            variants.append(f"#EXT-X-STREAM-INF:BANDWIDTH={height * 3000},RESOLUTION={height * 16 // 9}x{height}\n"
                            f"v{height}/index.m3u8\n")
        with open(os.path.join(cls.media, "master.m3u8"), "w") as f:
            f.write("#EXTM3U\n" + "".join(variants))
        with open(os.path.join(cls.media, "clip.en.vtt"), "w") as f:
            f.write("WEBVTT\n\n00:00.000 --> 00:01.500\nHello\n")
        videos = "".join(f'<video><source src="master.m3u8?{n}" type="application/x-mpegURL">'
                         f'<track kind="subtitles" srclang="en" src="clip.en.vtt"></video>' for n in range(1, 5))
        with open(os.path.join(cls.media, "page.html"), "w") as f:
            f.write(f"<html><head><title>Four clips</title></head><body>{videos}</body></html>")
        cls.server = MediaServer(cls.media)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.media, ignore_errors=True)

    def setUp(self):
        self.app = Velmar()
        self.addCleanup(self.app.stop)

    def ended(self, job_id, timeout=300):
        deadline = time.time() + timeout
        while time.time() < deadline:
            job = json.loads(request("GET", f"/jobs/{job_id}").body)
            if job["state"] not in ("queued", "running"):
                return job
            time.sleep(0.1)
        raise AssertionError(f"job {job_id} never ended")

    def test_three_videos_of_a_playlist_at_720p_with_subtitles_in_a_folder_of_their_own(self):
        page = f"{self.server.url}/page.html"
        probed = post_json("/probe", {"url": page, "cookiesFrom": None})
        self.assertEqual(probed.status, 200, probed)
        summary = json.loads(probed.body)
        self.assertEqual((summary["kind"], summary["title"], summary["count"]), ("playlist", "Four clips", 4))
        self.assertEqual([e["index"] for e in summary["entries"]], [1, 2, 3, 4])
        self.assertEqual(os.listdir(self.app.workdir), [".velmar"])  # a probe writes nothing to ./out

        created = post_json("/jobs", {"url": page, "preset": None, "options": {
            "maxHeight": 720, "items": "1,2,4", "fragments": 4, "playlistFolder": True,
            "subtitles": {"languages": ["en"], "automatic": False, "embed": True}}})
        self.assertEqual(created.status, 201, created)
        job = self.ended(json.loads(created.body)["id"])
        self.assertEqual(job["state"], "succeeded", request("GET", f"/jobs/{job['id']}/log").text)
        self.assertEqual(json.loads(json.dumps(job["options"])), {
            "maxHeight": 720, "items": "1,2,4", "subtitles": {"languages": ["en"], "automatic": False, "embed": True},
            "fragments": 4, "playlistFolder": True})

        results = sorted(t["resultPath"] for t in job["tasks"])
        self.assertEqual(results, [f"Four clips/Four clips ({n}).mp4" for n in (1, 2, 4)])
        for result in results:
            with self.subTest(result=result):
                self.assertEqual(sorted(streams(os.path.join(self.app.workdir, "out", result))),
                                 [("audio", None), ("subtitle", None), ("video", 720)])
                served = request("HEAD", "/preview/" + urllib.parse.quote(result))
                self.assertEqual(served.status, 200, served)
        self.assertFalse(os.path.exists(os.path.join(self.app.workdir, "out", "Four clips", "Four clips (3).mp4")))

    def test_a_link_yt_dlp_refuses_is_answered_422_with_a_hint(self):
        refused = post_json("/probe", {"url": f"{self.server.url}/nothing-here.html"})
        self.assertEqual(refused.status, 422, refused)
        body = json.loads(refused.body)
        self.assertIn("404", body["error"])
        self.assertEqual(body["hint"]["kind"], "unavailable")


if __name__ == "__main__":
    main()
