"""POST /probe and GET /cookie-browsers through the real program, with a fake
yt-dlp: the summary, refused bodies, and a probe whose client goes away."""
import json
import os
import shutil
import socket
import tempfile
import unittest

from harness import HOST, PORT, Velmar, main, request, wait_until, write_fake_program

JSON = {"Content-Type": "application/json"}

# Answers -J with a video document; "slow" links wait, noting their pid first.
FAKE = r"""#!/bin/sh
for last; do :; done
case "$last" in
  *slow*) echo $$ > "$FAKE_DIR/slow.pid"; exec sleep 600 ;;
  *) printf '%s\n' '{"_type": "video", "id": "a", "title": "A clip", "duration": 61, "uploader": "Someone",
     "webpage_url": "https://v.test/a", "thumbnail": "https://v.test/a.jpg",
     "formats": [{"format_id": "sb0", "vcodec": "none", "acodec": "none", "height": 90},
                 {"format_id": "18", "vcodec": "avc1", "acodec": "mp4a", "height": 360},
                 {"format_id": "137", "vcodec": "avc1", "acodec": "none", "height": 1080},
                 {"format_id": "140", "vcodec": "none", "acodec": "mp4a"}],
     "subtitles": {"de": [{"ext": "vtt"}], "live_chat": [{"ext": "json"}]},
     "automatic_captions": {"en": [{"ext": "vtt"}]}}' | tr -d '\n'; echo ;;
esac
"""


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        return stat[stat.rfind(")") + 2] != "Z"
    except OSError:
        return False


def written_pid(path):
    """The process id the fake wrote to `path`, once it is there (the shell
    creates the file before it writes the number)."""
    try:
        with open(path) as f:
            return int(f.read())
    except (FileNotFoundError, ValueError):
        return None


class Probe(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="velmar-bin-")
        self.fake_dir = tempfile.mkdtemp(prefix="velmar-fake-")
        self.home = tempfile.mkdtemp(prefix="velmar-home-")
        write_fake_program(self.bin, "yt-dlp", FAKE)
        self.app = Velmar(env={"PATH": self.bin + ":" + os.environ["PATH"], "FAKE_DIR": self.fake_dir,
                               "HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, ".config")})
        self.addCleanup(self.app.stop)
        for folder in (self.bin, self.fake_dir, self.home):
            self.addCleanup(shutil.rmtree, folder, True)

    def test_the_summary_says_what_the_link_holds(self):
        answer = request("POST", "/probe", JSON, b'{"url": "https://v.test/a", "cookiesFrom": null}')
        self.assertEqual((answer.status, answer.headers["content-type"]), (200, "application/json"), answer)
        summary = json.loads(answer.body)
        self.assertEqual((summary["kind"], summary["title"], summary["duration"], summary["uploader"]),
                         ("video", "A clip", 61, "Someone"))
        self.assertEqual(summary["heights"], [1080, 360])  # the storyboard is no quality
        self.assertTrue(summary["audioOnly"])
        self.assertEqual((summary["subtitles"], summary["automaticSubtitles"]), (["de"], ["en"]))
        self.assertEqual((summary["entries"], summary["count"]), ([], None))

    def test_bodies_a_probe_cannot_take_are_refused(self):
        for body, needle in ((b"{}", "`url` is missing."), (b'{"url": ""}', "`url` is empty."),
                             (b'{"url": "u", "cookiesFrom": "../profile"}', "cookiesFrom"),
                             (b'{"url": "u", "extra": 1}', "extra")):
            with self.subTest(body=body):
                answer = request("POST", "/probe", JSON, body)
                self.assertEqual(answer.status, 400, answer)
                self.assertIn(needle, json.loads(answer.body)["error"])
        self.assertFalse(os.path.exists(os.path.join(self.fake_dir, "slow.pid")))

    def test_a_client_that_goes_away_stops_its_probe(self):
        body = b'{"url": "https://v.test/slow"}'
        with socket.create_connection((HOST, PORT)) as s:
            s.sendall(b"POST /probe HTTP/1.1\r\nHost: 127.0.0.1:49333\r\nContent-Type: application/json\r\n"
                      + f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
            pid_file = os.path.join(self.fake_dir, "slow.pid")
            pid = wait_until(lambda: written_pid(pid_file), "the probe's yt-dlp to start")
            self.assertTrue(alive(pid))
        wait_until(lambda: not alive(pid), "the probe's yt-dlp to stop after its client left")

    def test_cookie_browsers_are_those_with_a_profile_here(self):
        self.assertEqual(json.loads(request("GET", "/cookie-browsers").body), {"browsers": []})
        os.makedirs(os.path.join(self.home, ".mozilla", "firefox"))
        os.makedirs(os.path.join(self.home, ".config", "chromium"))
        self.assertEqual(json.loads(request("GET", "/cookie-browsers").body), {"browsers": ["firefox", "chromium"]})


if __name__ == "__main__":
    main()
