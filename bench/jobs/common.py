"""What the job benchmarks share: the program in a scratch folder with a fake
yt-dlp, and small HTTP helpers. Port 49333 must be free."""
import http.client
import json
import os
import signal
import subprocess
import tempfile
import threading
import time

HOST, PORT = "127.0.0.1", 49333
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))


def fake_ytdlp(folder, script):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "yt-dlp")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + script)
    os.chmod(path, 0o755)


class Program:
    """velmar in `workdir`, under Xvfb of its own when no display is set."""

    def __init__(self, binary, workdir, bin_dir):
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"],
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
        prefix = [] if env.get("DISPLAY") else ["xvfb-run", "-a"]
        self.proc = subprocess.Popen(prefix + [binary], cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.started = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        if not self.started.wait(60):
            raise RuntimeError("velmar did not start")

    def _read(self):
        for line in iter(self.proc.stdout.readline, b""):
            if line.startswith(b"Backend started successfully."):
                self.started.set()

    def kill(self):
        # The whole session: xvfb-run and the program, at once.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()


def request(method, path, body=None, timeout=30):
    conn = http.client.HTTPConnection(HOST, PORT, timeout=timeout)
    try:
        headers = {"Content-Type": "application/json"} if body is not None else {}
        conn.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
        answer = conn.getresponse()
        return answer.status, answer.read()
    finally:
        conn.close()
