#!/usr/bin/env python3
"""How much memory a page that stops reading costs the program.

Runs the program with the fake yt-dlp printing one video with LINES progress
lines (100,000 by default) as fast as it can, once with no page connected and
once with a WebSocket client that completes the handshake and then never
reads (a 4 KiB receive buffer). Prints the growth of the program's resident
memory over its size just before the download, for each run, and the
difference. Needs the program built and a display (it starts Xvfb itself
when DISPLAY is unset):

    python3 bench/stall.py --bin build/velmar [--lines 100000] [--runs 3]
"""
import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
PORT = 49333


def fake_ytdlp():
    built = os.path.join(HERE, ".build", "fake-ytdlp")
    if not os.path.exists(built):
        os.makedirs(os.path.dirname(built), exist_ok=True)
        subprocess.run(["cc", "-O2", "-o", built, os.path.join(HERE, "fake-ytdlp.c")], check=True)
    return built


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def wait_for_port(deadline):
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("the program did not start listening")


def stalled_client():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", PORT))
    s.sendall(b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:49333\r\nUpgrade: websocket\r\n"
              b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              b"Sec-WebSocket-Version: 13\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(1)
    if not head.startswith(b"HTTP/1.1 101"):
        raise SystemExit(f"handshake refused: {head!r}")
    return s


def one_run(binary, lines, stalled):
    work = tempfile.mkdtemp(prefix="velmar-stall-")
    tools = os.path.join(work, "tools")
    os.makedirs(os.path.join(work, "static"))
    os.makedirs(tools)
    with open(os.path.join(work, "static", "index.html"), "w") as f:
        f.write("<title>bench</title><p>no script, so the window opens no WebSocket")
    os.symlink(fake_ytdlp(), os.path.join(tools, "yt-dlp"))
    env = dict(os.environ, PATH=tools + ":" + os.environ["PATH"], BENCH_VIDEOS="1",
               BENCH_LINES=str(lines), DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
    proc = subprocess.Popen([binary], cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    client = None
    try:
        wait_for_port(time.time() + 60)
        if stalled:
            client = stalled_client()
        time.sleep(1)  # let the window settle before the baseline
        base = rss_kib(proc.pid)
        peak = [base]
        done = threading.Event()

        def watch_output():
            for line in proc.stdout:
                if line.startswith("Successfully converted:"):
                    done.set()
        threading.Thread(target=watch_output, daemon=True).start()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], rss_kib(proc.pid))
                time.sleep(0.02)
        sampler = threading.Thread(target=sample)
        sampler.start()
        body = json.dumps({"video_url": "https://bench.test/v"}).encode()
        urllib.request.urlopen(urllib.request.Request(
            f"http://127.0.0.1:{PORT}/download", body, {"Content-Type": "application/json"}), timeout=10).read()
        if not done.wait(600):
            raise SystemExit("the download did not finish")
        sampler.join()
        peak[0] = max(peak[0], rss_kib(proc.pid))
        return (peak[0] - base) / 1024
    finally:
        if client:
            client.close()
        proc.kill()
        proc.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "velmar"))
    parser.add_argument("--lines", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", sys.executable] + sys.argv)
    growth = {False: [], True: []}
    for _ in range(args.runs):
        for stalled in (False, True):
            growth[stalled].append(one_run(os.path.abspath(args.bin), args.lines, stalled))
    quiet, stuck = statistics.median(growth[False]), statistics.median(growth[True])
    print(f"{args.lines} progress lines, medians of {args.runs}:")
    print(f"  memory growth, no page:            {quiet:7.1f} MiB  {[round(g, 1) for g in growth[False]]}")
    print(f"  memory growth, a page not reading: {stuck:7.1f} MiB  {[round(g, 1) for g in growth[True]]}")
    print(f"  cost of the page that does not read: {stuck - quiet:.1f} MiB")


if __name__ == "__main__":
    main()
