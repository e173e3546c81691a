#!/usr/bin/env python3
"""How long the program takes from exec to each of its start-up lines.

Starts the program RUNS times, one after the other, each in a fresh scratch
working folder holding a page with no script, under Xvfb (started here when
DISPLAY is unset) and with DBUS_SESSION_BUS_ADDRESS pointing nowhere. Each
time is taken from just before the exec to the moment the line is read from
the program's standard output, which it flushes line by line. The program is
ended with SIGKILL once its window has started (it ignores SIGTERM), and the
next start waits until the port is free again. Prints the median, minimum and
maximum per line, and the program's own CPU time (user + system, from
/proc/PID/stat, at the window's line), a figure a busy machine disturbs less.

    python3 bench/startup.py --bin build/velmar [--runs 7] [--out FILE]

Port 49333 must be free: stop your own Velmar and any test run, or run it in
a network namespace of its own (scripts/in_netns.sh python3 bench/startup.py).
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

HERE = os.path.dirname(os.path.abspath(__file__))
PORT = 49333
LINES = ["Working directory: ", "Starting the backend.", "Backend started successfully.", "Web view started."]
CLK_TCK = os.sysconf("SC_CLK_TCK")


def port_free():
    try:
        socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
        return False
    except OSError:
        return True


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK
    except OSError:
        return None


def one_start(binary, timeout):
    work = tempfile.mkdtemp(prefix="velmar-startup-")
    os.makedirs(os.path.join(work, "static"))
    with open(os.path.join(work, "static", "index.html"), "w") as f:
        f.write("<title>bench</title><p>no script, so the window opens no WebSocket")
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent", NO_AT_BRIDGE="1")
    seen = {}
    done = threading.Event()
    start = time.monotonic()
    proc = subprocess.Popen([binary], cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    cpu = [None]

    def read():
        for raw in proc.stdout:
            now = time.monotonic()
            line = raw.decode("utf-8", "replace")
            for expected in LINES:
                if expected not in seen and line.startswith(expected):
                    seen[expected] = (now - start) * 1000
            if LINES[-1] in seen:
                cpu[0] = cpu_seconds(proc.pid)
                done.set()
                return
        done.set()

    threading.Thread(target=read, daemon=True).start()
    try:
        if not done.wait(timeout):
            raise SystemExit(f"no window line within {timeout} s; lines seen: {sorted(seen)}")
        missing = [l for l in LINES if l not in seen]
        if missing:
            raise SystemExit(f"the program ended without the lines {missing}")
        return seen, cpu[0]
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "velmar"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--out", help="write every run's figures here as JSON")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)
    binary = os.path.abspath(args.bin)
    runs = []
    for _ in range(args.runs):
        deadline = time.time() + 30
        while not port_free():
            if time.time() > deadline:
                raise SystemExit(f"port {PORT} is taken")
            time.sleep(0.05)
        runs.append(one_start(binary, args.timeout))
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    print(f"exec -> start-up line, ms, {args.runs} starts ({binary}; load average {' '.join(load)}):")
    for line in LINES:
        times = [seen[line] for seen, _ in runs]
        print(f"  {line.strip():32s} median {statistics.median(times):7.1f}   "
              f"min {min(times):7.1f}   max {max(times):7.1f}")
    cpus = [c for _, c in runs if c is not None]
    if cpus:
        print(f"  program CPU at the window line   median {statistics.median(cpus) * 1000:7.0f} ms")
    if args.out:
        with open(args.out, "w") as f:
            json.dump({"runs": [{"lines_ms": seen, "cpu_s": c} for seen, c in runs], "load": load}, f, indent=1)


if __name__ == "__main__":
    main()
