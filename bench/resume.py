#!/usr/bin/env python3
"""What a stop costs: bytes a local server sends for a download that is
paused at about half and resumed, or cut short at about half by a SIGKILL of
the program (and its yt-dlp) and resumed after a restart, divided by the
size of the file; and the time from "Resume" to the first new byte.

A direct file (Range requests) and an HLS stream (fragments), both served on
127.0.0.1 at a fixed rate by this script, fetched by the real program with
the yt-dlp on PATH. Port 49333 must be free. Reports figures; asserts nothing.

    python3 bench/resume.py --bin build/velmar [--size-mb 200] [--segments 200] [--rate-mb 40]
"""
import argparse
import hashlib
import http.client
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

PORT = 49333


class ThrottledServer:
    """Serves a folder at `rate` bytes a second with byte ranges; counts the
    bytes it sent and notes when each request's first byte went out."""

    def __init__(self, folder, rate):
        self.sent = 0
        self.first_bytes = []  # (time, path, range) of each request's first byte
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path = os.path.join(folder, self.path.lstrip("/"))
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    self.send_error(404)
                    return
                ranged = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range") or "")
                start = int(ranged.group(1)) if ranged else 0
                body = memoryview(data)[start:]
                self.send_response(206 if ranged else 200)
                kind = "application/vnd.apple.mpegurl" if path.endswith(".m3u8") else (
                    "video/mp2t" if path.endswith(".ts") else "video/mp4")
                self.send_header("Content-Type", kind)
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("Content-Length", str(len(body)))
                if ranged:
                    self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
                self.end_headers()
                chunk = 65536
                started = time.monotonic()
                for at in range(0, len(body), chunk):
                    piece = body[at:at + chunk]
                    try:
                        self.wfile.write(piece)
                    except OSError:
                        return
                    with server.lock:
                        if at == 0:
                            server.first_bytes.append((time.monotonic(), self.path, start))
                        server.sent += len(piece)
                    # Paced from the request's start, so the rate holds on average.
                    ahead = (at + len(piece)) / rate - (time.monotonic() - started)
                    if ahead > 0:
                        time.sleep(ahead)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def bytes_sent(self):
        with self.lock:
            return self.sent

    def first_byte_after(self, moment):
        with self.lock:
            later = [t for t, path, _ in self.first_bytes if t >= moment and not path.endswith(".m3u8")]
        return min(later) - moment if later else None

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def call(method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    headers = {"Content-Type": "application/json"} if body is not None else {}
    conn.request(method, path, json.dumps(body) if body is not None else None, headers)
    answer = conn.getresponse()
    data = answer.read()
    conn.close()
    return answer.status, json.loads(data) if data else None


def wait(condition, what, timeout=900):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"gave up waiting for {what}")
        time.sleep(0.05)


class Program:
    def __init__(self, binary, workdir):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
        log_path = os.path.join(workdir, "velmar.log")
        start = os.path.getsize(log_path) if os.path.exists(log_path) else 0  # a restart appends
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen([binary], cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log)

        def started():
            with open(log_path, "rb") as f:
                f.seek(start)
                log = f.read()
            if self.proc.poll() is not None:
                sys.exit(f"the program ended at its start: {log.decode(errors='replace')}")
            return b"Web view started." in log
        wait(started, "the program and its window", 60)

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()


def ytdlp_group(url):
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
        if url.encode() in argv and pgrp == int(entry):
            return pgrp
    return None


def job(id_):
    return call("GET", f"/jobs/{id_}")[1]


def run_case(binary, server, url, size, stop):
    """One download stopped at half by `stop` ("pause" or "kill") and resumed."""
    workdir = tempfile.mkdtemp(prefix="velmar-bench-resume-")
    os.makedirs(os.path.join(workdir, "static"))
    program = Program(binary, workdir)
    try:
        before = server.bytes_sent()
        status, created = call("POST", "/jobs", {"url": url, "preset": None})
        assert status == 201, created
        id_ = created["id"]
        def half_or_over():
            if server.bytes_sent() - before >= size / 2:
                return True
            state = job(id_)["state"]
            if state not in ("queued", "running"):
                sys.exit(f"the download ended {state} before half of it came: {job(id_)['reason']}")
            return False
        wait(half_or_over, "half the bytes")
        if stop == "pause":
            call("POST", f"/jobs/{id_}/pause")
            wait(lambda: job(id_)["state"] == "paused", "the pause")
        else:
            group = ytdlp_group(url)
            program.kill()
            if group:
                os.killpg(group, signal.SIGKILL)
            program = Program(binary, workdir)
        at_stop = server.bytes_sent() - before
        resumed = time.monotonic()
        call("POST", f"/jobs/{id_}/resume")
        wait(lambda: job(id_)["state"] not in ("queued", "running"), "the end")
        done = job(id_)
        first = server.first_byte_after(resumed)
        out = os.path.join(workdir, "out")
        result = [os.path.join(out, n) for n in os.listdir(out) if not n.endswith((".part", ".ytdl"))]
        return {"state": done["state"], "runs": done["runs"], "sent": server.bytes_sent() - before,
                "at_stop": at_stop, "first_new_byte_s": first, "file": result[0] if result else None,
                "workdir": workdir}
    finally:
        program.kill()


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.environ.get("VELMAR_BIN", "build/velmar"))
    parser.add_argument("--size-mb", type=int, default=200)
    parser.add_argument("--segments", type=int, default=200)
    parser.add_argument("--rate-mb", type=float, default=40)
    args = parser.parse_args()
    binary = os.path.abspath(args.bin)
    display = None
    if not os.environ.get("DISPLAY"):
        # The program opens its window; a display of our own, started once.
        read, write = os.pipe()
        display = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24"],
                                   pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        os.environ["DISPLAY"] = ":" + os.read(read, 16).decode().strip()
        os.close(read)

    media = tempfile.mkdtemp(prefix="velmar-bench-media-")
    try:
        with open(os.path.join(media, "film.mp4"), "wb") as f:
            f.write(os.urandom(args.size_mb << 20))
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                        f"testsrc=duration={args.segments}:size=640x360:rate=25", "-c:v", "libx264", "-preset",
                        "ultrafast", "-b:v", "2M", "-g", "25", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
                        "-hls_segment_filename", os.path.join(media, "seg%04d.ts"),
                        os.path.join(media, "stream.m3u8")], check=True)
        stream_size = sum(os.path.getsize(os.path.join(media, n)) for n in os.listdir(media) if n.endswith(".ts"))
        server = ThrottledServer(media, args.rate_mb * 1e6)
        cases = [("direct file", server.base + "/film.mp4", args.size_mb << 20, sha256(os.path.join(media, "film.mp4"))),
                 ("HLS stream", server.base + "/stream.m3u8", stream_size, None)]
        print(f"{'what':<12} {'stop':<6} {'size MB':>8} {'sent MB':>8} {'sent/size':>9} {'resume→byte':>11}  state")
        for name, url, size, digest in cases:
            for stop in ("pause", "kill"):
                r = run_case(binary, server, url, size, stop)
                same = "" if digest is None or not r["file"] else (" identical" if sha256(r["file"]) == digest
                                                                    else " DIFFERS")
                first = f"{r['first_new_byte_s']:.2f} s" if r["first_new_byte_s"] is not None else "-"
                print(f"{name:<12} {stop:<6} {size / 1e6:8.1f} {r['sent'] / 1e6:8.1f} {r['sent'] / size:9.3f} "
                      f"{first:>11}  {r['state']} after {r['runs']} runs{same}", flush=True)
                shutil.rmtree(r["workdir"], ignore_errors=True)
        server.close()
    finally:
        shutil.rmtree(media, ignore_errors=True)
        if display:
            display.kill()


if __name__ == "__main__":
    main()
