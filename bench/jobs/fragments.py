#!/usr/bin/env python3
"""Download time against the physical limit for `fragments` 1, 4 and 8: an
HLS stream of 200 one-second segments served on 127.0.0.1 by a server that
caps every connection at --rate bytes per second, downloaded through
POST /jobs with the real yt-dlp and ffmpeg. The limit for N fragments at once
is total bytes / (rate x N).

    python3 bench/jobs/fragments.py --bin build/velmar
"""
import argparse
import glob
import http.server
import json
import os
import shutil
import socketserver
import subprocess
import tempfile
import threading
import time

from common import Program, request


class Throttled(http.server.SimpleHTTPRequestHandler):
    rate = 200_000  # bytes per second per connection

    def log_message(self, *args):
        pass

    def copyfile(self, source, outputfile):
        # A token bucket per connection: what a site's per-connection limit does.
        start, sent = time.monotonic(), 0
        while chunk := source.read(8192):
            outputfile.write(chunk)
            sent += len(chunk)
            ahead = sent / self.rate - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)


def make_stream(folder, segments):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", f"testsrc=duration={segments}:size=320x180:rate=10",
                    "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "150k", "-g", "10", "-f", "hls",
                    "-hls_time", "1", "-hls_playlist_type", "vod", os.path.join(folder, "stream.m3u8")], check=True)
    return sum(os.path.getsize(p) for p in glob.glob(os.path.join(folder, "*.ts")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "../../build/velmar"))
    parser.add_argument("--segments", type=int, default=200)
    parser.add_argument("--rate", type=int, default=200_000)
    parser.add_argument("--fragments", default="1,4,8")
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="velmar-fragments-")
    media = os.path.join(scratch, "media")
    os.makedirs(media)
    total = make_stream(media, args.segments)
    Throttled.rate = args.rate
    handler = lambda *a, **k: Throttled(*a, directory=media, **k)
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/stream.m3u8"

    work = os.path.join(scratch, "work")
    os.makedirs(work)
    program = Program(os.path.abspath(args.bin), work, os.path.join(scratch, "bin"))
    results = []
    try:
        for run in range(args.runs):
            for n in (int(x) for x in args.fragments.split(",")):
                options = {"fragments": n} if n > 1 else {}
                start = time.monotonic()
                status, body = request("POST", "/jobs", {"url": url, "options": options})
                assert status == 201, (status, body)
                job = json.loads(body)
                while job["state"] in ("queued", "running"):
                    time.sleep(0.05)
                    job = json.loads(request("GET", f"/jobs/{job['id']}")[1])
                elapsed = time.monotonic() - start
                assert job["state"] == "succeeded", job
                limit = total / (args.rate * n)
                results.append({"fragments": n, "run": run + 1, "seconds": round(elapsed, 2),
                                "limit_seconds": round(limit, 2), "limit_over_time": round(limit / elapsed, 2)})
                shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
        print(json.dumps({"segments": args.segments, "bytes": total, "rate_per_connection": args.rate,
                          "results": results}, indent=1))
    finally:
        program.kill()
        server.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
