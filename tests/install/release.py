"""A stand-in for yt-dlp's release downloads, for the updater's tests: a small
yt-dlp that prints its version, its SHA2-256SUMS, and a detached signature
made now with a throwaway key, served from 127.0.0.1 with the faults a real
download can have; and a stand-in for the npm registry's deno package."""
import base64
import hashlib
import http.server
import io
import os
import shutil
import subprocess
import tarfile
import tempfile
import threading
import time

ASSET, SUMS, SIGNATURE = "yt-dlp", "SHA2-256SUMS", "SHA2-256SUMS.sig"
SYSTEM_VERSION = "2023.03.04"

# Prints its version; with -v, the JavaScript runtimes it finds as yt-dlp
# does: deno on the search path (too old before 2.3), and node only when its
# configuration asks for it (too old before 22). As a download, records its own
# path and arguments (NUL-separated) and the deno it finds, and reports one
# finished video the way yt-dlp does.
FAKE_YT_DLP = r"""#!/bin/sh
# fake yt-dlp {version}
if [ "$1" = --version ]; then
{version_action}
fi
if [ "$1" = -v ]; then
  found=
  v=$(deno --version 2>/dev/null | sed -n '1s/^deno \([^ ]*\).*/\1/p')
  if [ -n "$v" ]; then
    if echo "$v" | awk -F. '{{exit !($1 > 2 || ($1 == 2 && $2 >= 3))}}'; then found="deno-$v"
    else found="deno-$v (unsupported)"; fi
  fi
  if grep -qsx -- '--js-runtimes node' "$HOME/.config/yt-dlp/config"; then
    v=$(node --version 2>/dev/null); v=${{v#v}}
    if [ -n "$v" ]; then
      if [ "${{v%%.*}}" -ge 22 ]; then n="node-$v"; else n="node-$v (unsupported)"; fi
      found="${{found:+$found, }}$n"
    fi
  fi
  echo "[debug] yt-dlp version {version}" >&2
  echo "[debug] JS runtimes: ${{found:-none}}" >&2
  echo "yt-dlp: error: You must provide at least one URL." >&2
  exit 2
fi
printf '%s\0' "$0" "$@" > "{record}"
printf '%s\n' "$(command -v deno)" "$(deno --version 2>/dev/null | head -n 1)" > "{record}.runtime"
for last; do :; done
echo "{{\"_type\":\"video\",\"original_url\":\"$last\",\"title\":\"Clip by {version}\",\"thumbnail\":null}}"
echo '{{"status":"downloading","downloaded_bytes":50,"total_bytes":100}}'
echo '{{"status":"postprocessing"}}'
mkdir -p out && printf '{version}' > "out/Clip by {version}.mp4"
printf '{{"status":"done","path":"%s/out/Clip by {version}.mp4"}}\n' "$PWD"
"""

# Debian's old yt-dlp, which no longer understands the sites' pages and knows
# nothing of JavaScript runtimes.
OUTDATED_YT_DLP = r"""#!/bin/sh
if [ "$1" = --version ]; then echo {version}; exit 0; fi
if [ "$1" = -v ]; then
  echo "[debug] yt-dlp version {version}" >&2
  echo "Usage: yt-dlp [OPTIONS] URL [URL...]" >&2
  exit 2
fi
printf '%s\0' "$0" "$@" > "{record}"
echo "ERROR: [generic] Unable to extract video data; please report this issue" >&2
exit 1
""".replace("{version}", SYSTEM_VERSION)


def fake_yt_dlp(version, record, version_works=True):
    action = (f"  echo {version}\n  exit 0" if version_works else
              "  echo 'Traceback (most recent call last):' >&2\n"
              "  echo 'SyntaxError: invalid syntax' >&2\n  exit 1")
    return FAKE_YT_DLP.format(version=version, version_action=action, record=record).encode()


def outdated_yt_dlp(record):
    return OUTDATED_YT_DLP.format(record=record).encode()


# deno as the registry's package holds it, runs it and has it say its version.
FAKE_DENO = r"""#!/bin/sh
# fake deno {version}
if [ "$1" = --version ]; then
{version_action}
fi
echo "fake deno {version} ran with $*"
"""

# The npm package of deno for this machine, and its tarball's name.
DENO_PACKAGE = {"x86_64": "linux-x64-glibc", "aarch64": "linux-arm64-glibc"}.get(os.uname().machine)


def fake_deno(version, works=True):
    action = (f"  echo 'deno {version} (stable, release, x86_64-unknown-linux-gnu)'\n"
              "  echo 'v8 14.0.0-rusty'\n  exit 0" if works else
              "  echo 'error while loading shared libraries: libfake.so.1' >&2\n  exit 127")
    return FAKE_DENO.format(version=version, version_action=action).encode()


def tarball_name(version):
    return f"{DENO_PACKAGE}-{version}.tgz"


def npm_package(entries):
    """A gzipped tar as the registry serves a package: `entries` are
    (name, bytes) for files, or TarInfo for anything else (links, and entries
    that claim more than they hold)."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as archive:
        for entry in entries:
            if isinstance(entry, tarfile.TarInfo):
                archive.addfile(entry)
                continue
            name, data = entry
            info = tarfile.TarInfo(name)
            info.size, info.mode, info.mtime = len(data), 0o755, 499162500
            archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def deno_package(version, **kwargs):
    """deno's package as npm packs it: the binary, package.json, README."""
    return npm_package([("package/deno", fake_deno(version, **kwargs)),
                        ("package/package.json", b'{"name": "@deno/%s", "version": "%s"}' %
                         (DENO_PACKAGE.encode(), version.encode())),
                        ("package/README.md", b"deno\n")])


def integrity(data):
    """The registry's dist.integrity of a tarball."""
    return "sha512-" + base64.b64encode(hashlib.sha512(data).digest()).decode()


def runtime_program(name, version):
    """A deno or node of the user's own that only says its version."""
    said = f"deno {version} (stable, release, x86_64-unknown-linux-gnu)" if name == "deno" else f"v{version}"
    return f"#!/bin/sh\necho '{said}'\n".encode()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def sums_for(files):
    return "".join(f"{sha256(data)}  {name}\n" for name, data in files.items()).encode()


class SigningKeys:
    """Throwaway OpenPGP keys in a scratch GnuPG home."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="velmar-gpg-", dir="/tmp")  # short: gpg-agent's socket lives here
        self.keyrings = {}

    def gpg(self, *args, data=None):
        return subprocess.run(["gpg", "--homedir", self.home, "--batch", "--quiet", *args], input=data,
                              capture_output=True, check=True, timeout=120).stdout

    def make(self, name):
        """A new key; returns the file of a keyring holding it alone, as
        gpgv --keyring reads it."""
        uid = f"{name} <{name}@velmar.invalid>"
        self.gpg("--passphrase", "", "--quick-gen-key", uid, "ed25519", "sign", "never")
        keyring = os.path.join(self.home, f"{name}.gpg")
        with open(keyring, "wb") as f:
            f.write(self.gpg("--export", uid))
        self.keyrings[name] = keyring
        return keyring

    def armored(self, name):
        return self.gpg("--armor", "--export", f"{name}@velmar.invalid")

    def sign(self, name, data):
        return self.gpg("--local-user", f"{name}@velmar.invalid", "--detach-sign", "--output", "-", data=data)

    def close(self):
        subprocess.run(["gpgconf", "--homedir", self.home, "--kill", "gpg-agent"], capture_output=True)
        shutil.rmtree(self.home, ignore_errors=True)


class Asset:
    """How the server answers for one file. `kind`:
    "file"       the bytes, with their length
    "missing"    404
    "error"      500
    "truncated"  announces the whole length, sends half, hangs up
    "huge"       announces 10 GiB
    "endless"    no length, bytes until the client hangs up
    "trickle"    no length, a byte every 50 ms until the client hangs up
    "slow-head"  the status line, then one byte of a header every 50 ms
    "slow-chunk" a chunked answer whose first chunk-size line comes a byte
                 every 50 ms
    "stalled"    announces the length, then sends nothing
    "moved"      302 to the address in `data`, as yt-dlp's release address does
    `gate`, when given, is waited for before answering; `length`, when
    given, is sent as the Content-Length instead of the true one."""

    def __init__(self, kind="file", data=b"", gate=None, length=None):
        self.kind, self.data, self.gate, self.length = kind, data, gate, length


def release(keys, version, record, signer="release", **faults):
    """The three files of a release, as Assets, with what `faults` changes:
    program=bytes, sums=bytes, signature=bytes, or an Asset per name."""
    program = faults.pop("program", None) or fake_yt_dlp(version, record)
    sums = faults.pop("sums", None) or sums_for({"yt-dlp_linux": b"another build", ASSET: program})
    signature = faults.pop("signature", None) or keys.sign(signer, sums)
    files = {ASSET: Asset(data=program), SUMS: Asset(data=sums), SIGNATURE: Asset(data=signature)}
    files.update(faults.pop("assets", {}))
    assert not faults, faults
    return files


class ReleaseServer:
    """Serves the files of one release at a time under /download/, and
    packages under /registry/ by their whole path; records the names of the
    files asked for."""

    def __init__(self):
        self.files = {}
        self.requests = []
        self._cond = threading.Condition()
        self._shutdown = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                name = self.path.rsplit("/", 1)[-1]
                with server._cond:
                    server.requests.append(name)
                    server._cond.notify_all()
                    asset = server.files.get(self.path) or \
                        (server.files.get(name) if self.path.startswith("/download/") else None)
                if asset is not None and asset.gate is not None:
                    while not asset.gate.wait(0.1):
                        if server._shutdown.is_set():
                            return
                server.answer(self, asset)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/download"
        self.registry = f"http://127.0.0.1:{self.httpd.server_address[1]}/registry"

    def serve(self, files):
        with self._cond:
            self.files = files
            self.requests = []

    def asked_for(self):
        with self._cond:
            return list(self.requests)

    def wait_for_request(self, name, timeout=120):
        with self._cond:
            if not self._cond.wait_for(lambda: name in self.requests, timeout):
                raise AssertionError(f"nobody asked for {name}; asked for {self.requests}")

    def answer(self, handler, asset):
        try:
            if asset is None or asset.kind == "missing":
                handler.send_error(404, "Not Found")
            elif asset.kind == "moved":
                handler.send_response(302)
                handler.send_header("Location", asset.data.decode())
                handler.send_header("Content-Length", "0")
                handler.end_headers()
            elif asset.kind == "error":
                handler.send_error(500, "Internal Server Error")
            elif asset.kind == "huge":
                handler.send_response(200)
                handler.send_header("Content-Length", str(10 * 1024 ** 3))
                handler.end_headers()
            elif asset.kind in ("slow-head", "slow-chunk"):
                # Every byte arrives well within any per-read timeout; only
                # a deadline for the whole transfer ends it.
                head = b"HTTP/1.1 200 OK\r\n"
                if asset.kind == "slow-chunk":
                    head += b"Transfer-Encoding: chunked\r\n\r\n"
                handler.wfile.write(head + (b"X-Slow: " if asset.kind == "slow-head" else b""))
                handler.wfile.flush()
                while not self._shutdown.wait(0.05):
                    handler.wfile.write(b"0")
                    handler.wfile.flush()
            elif asset.kind in ("endless", "trickle"):
                handler.send_response(200)
                handler.end_headers()
                block = b"\0" * (1024 * 1024) if asset.kind == "endless" else b"\0"
                while not self._shutdown.wait(0 if asset.kind == "endless" else 0.05):
                    handler.wfile.write(block)
                    handler.wfile.flush()
            else:
                handler.send_response(200)
                handler.send_header("Content-Length", asset.length or str(len(asset.data)))
                handler.end_headers()
                if asset.kind == "file":
                    handler.wfile.write(asset.data)
                elif asset.kind == "truncated":
                    handler.wfile.write(asset.data[:len(asset.data) // 2])
                elif asset.kind == "stalled":
                    self._shutdown.wait()
                else:
                    raise ValueError(asset.kind)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the updater hung up, as it should on a fault

    def close(self):
        self._shutdown.set()
        self.httpd.shutdown()
        self.httpd.server_close()


_unreachable = []


def closed_port_url():
    """An address on 127.0.0.1 that refuses connections: its port is bound,
    so nothing else takes it, but nobody listens."""
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    _unreachable.append(s)
    return f"http://127.0.0.1:{s.getsockname()[1]}/download"


def wait_until(condition, what, timeout=120, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)
