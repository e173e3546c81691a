"""Runs the real velmar binary in a scratch working directory and talks to it."""
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BIN = os.environ.get("VELMAR_BIN", os.path.join(os.path.dirname(__file__), "../../build/velmar"))
SOURCE_DIR = os.environ.get("VELMAR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
HOST, PORT = "127.0.0.1", 49333
ORIGIN = "http://127.0.0.1:49333"


class Velmar:
    """The program started in `workdir` (a fresh temporary folder by default).

    `static` maps file names to bytes written into ./static first.
    `env` is merged into the environment (PATH for fake programs, for example).
    """

    def __init__(self, workdir=None, static=None, env=None, wait=True, argv_prefix=()):
        self.own_dir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="velmar-e2e-")
        if static:
            os.makedirs(os.path.join(self.workdir, "static"), exist_ok=True)
            for name, data in static.items():
                path = os.path.join(self.workdir, "static", name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(data if isinstance(data, bytes) else data.encode())
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.stdout_lines = []
        self.stderr_lines = []
        self._cond = threading.Condition()
        self.proc = subprocess.Popen(
            list(argv_prefix) + [os.path.abspath(BIN)], cwd=self.workdir, env=full_env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._readers = [
            threading.Thread(target=self._pump, args=(self.proc.stdout, self.stdout_lines), daemon=True),
            threading.Thread(target=self._pump, args=(self.proc.stderr, self.stderr_lines), daemon=True),
        ]
        for r in self._readers:
            r.start()
        if wait:
            self.wait_for_line("Backend started successfully.")

    def _pump(self, stream, sink):
        for raw in iter(stream.readline, b""):
            with self._cond:
                sink.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_for_line(self, text, timeout=20, stream="stdout", count=1):
        """Waits until `count` lines on the stream equal (or start with, if
        text ends with '*') `text`; returns them."""
        sink = self.stdout_lines if stream == "stdout" else self.stderr_lines
        prefix = text[:-1] if text.endswith("*") else None

        def matches():
            return [l for l in sink if (l.startswith(prefix) if prefix is not None else l == text)]

        deadline = time.time() + timeout
        with self._cond:
            while len(matches()) < count:
                left = deadline - time.time()
                if left <= 0 or (self.proc.poll() is not None and all(not r.is_alive() for r in self._readers)):
                    raise AssertionError(
                        f"no line {text!r} within {timeout}s; stdout={self.stdout_lines!r} stderr={self.stderr_lines!r}")
                self._cond.wait(min(left, 0.2))
            return matches()

    def wait_exit(self, timeout=20):
        code = self.proc.wait(timeout=timeout)
        for r in self._readers:
            r.join(timeout=5)
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()
        return code

    def request(self, method, path, headers=None, body=None, timeout=10):
        return request(method, path, headers, body, timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.wait_exit()
        if self.own_dir:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Answer:
    def __init__(self, resp, body):
        self.status = resp.status
        self.reason = resp.reason
        self.headers = {k.lower(): v for k, v in resp.getheaders()}
        self.header_names = [k.lower() for k, _ in resp.getheaders()]
        self.body = body

    @property
    def text(self):
        return self.body.decode("utf-8")

    def __repr__(self):
        return f"<{self.status} {self.reason} {self.headers} {self.body[:200]!r}>"


def request(method, path, headers=None, body=None, timeout=10):
    """One request on a fresh connection; returns an Answer."""
    conn = http.client.HTTPConnection(HOST, PORT, timeout=timeout)
    try:
        conn.putrequest(method, path, skip_accept_encoding=True)
        for k, v in (headers or {}).items():
            conn.putheader(k, v)
        if body is not None and not any(k.lower() == "content-length" for k in (headers or {})):
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        resp = conn.getresponse()
        data = resp.read()
        return Answer(resp, data)
    finally:
        conn.close()


def _read_until_closed(s):
    chunks = []
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
    except (socket.timeout, ConnectionResetError):
        pass
    return b"".join(chunks)


def send_then_read(head, body, timeout=10):
    """Sends a request whose body the server may refuse before reading it all;
    returns the raw answer."""
    with socket.create_connection((HOST, PORT), timeout=timeout) as s:
        s.sendall(head)
        try:
            s.sendall(body)
        except (BrokenPipeError, ConnectionResetError):
            pass
        return _read_until_closed(s)


def raw_exchange(data, timeout=10):
    """Sends raw bytes, returns everything the server wrote until it closed or went quiet."""
    with socket.create_connection((HOST, PORT), timeout=timeout) as s:
        s.sendall(data)
        return _read_until_closed(s)


def find_window(title, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        for line in tree.splitlines():
            m = re.match(r'\s*(0x[0-9a-f]+) "([^"]*)"', line)
            if m and m.group(2) == title:
                return m.group(1)
        time.sleep(0.2)
    raise AssertionError(f"no window titled {title!r}")


def wait_until(condition, what, timeout=60):
    """Polls `condition` until it gives a true value and returns it; the
    timeout only stops a hung test."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"never: {what}")


def write_fake_program(folder, name, script):
    """Writes an executable shell script `name` into `folder`."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(script)
    os.chmod(path, 0o755)
    return path


def main():
    unittest.main(verbosity=2)
