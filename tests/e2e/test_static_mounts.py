"""The /static and /preview mounts, through the real server."""
import http.client
import os
import shutil
import tempfile
import time
import unittest

from harness import HOST, PORT, Velmar, main, request

PAGE = b"<!doctype html><title>Velmar</title>\n"
CLIP = bytes(range(100))
TEXT = "text/plain; charset=utf-8"
DIRECTORY = b"Unable to render directory without index file"
NOT_FOUND = b"No such file or directory (os error 2)"
METHOD = b"Request did not meet this resource's requirements."


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class StaticFolder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        workdir = tempfile.mkdtemp(prefix="velmar-e2e-")
        # ./out/x beside ./static must stay out of reach of /static/../out/x.
        write(os.path.join(workdir, "out", "x"), b"outside")
        cls.app = Velmar(workdir=workdir, static={
            "index.html": PAGE,
            ".hidden": b"secret",
            "out/x": b"inside",
            "font.woff2": b"wOF2",
        })

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        shutil.rmtree(cls.app.workdir, ignore_errors=True)

    def test_page_is_served_inline_as_html(self):
        a = request("GET", "/static/index.html")
        self.assertEqual(a.status, 200)
        self.assertEqual(a.body, PAGE)
        self.assertEqual(a.headers["content-type"], "text/html; charset=utf-8")
        self.assertEqual(a.headers["content-disposition"], 'inline; filename="index.html"')
        self.assertEqual(a.headers["content-length"], str(len(PAGE)))
        self.assertEqual(a.headers["accept-ranges"], "bytes")
        self.assertRegex(a.headers["etag"], r'^"[^"]+"$')
        self.assertRegex(a.headers["last-modified"], r"^\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT$")
        self.assertNotIn("transfer-encoding", a.headers)

    def test_other_types_and_attachment(self):
        a = request("GET", "/static/font.woff2")
        self.assertEqual(a.headers["content-type"], "font/woff2")
        self.assertEqual(a.headers["content-disposition"], 'attachment; filename="font.woff2"')
        # An escaped name reaches the same file.
        self.assertEqual(request("GET", "/static/%69ndex.html").body, PAGE)

    def test_head_has_the_get_headers_and_no_body(self):
        get = request("GET", "/static/index.html")
        head = request("HEAD", "/static/index.html")
        self.assertEqual(head.status, 200)
        self.assertEqual(head.body, b"")
        for name in ("content-type", "content-length", "content-disposition", "etag", "last-modified"):
            self.assertEqual(head.headers[name], get.headers[name], name)

    def test_mount_root_is_a_directory(self):
        for path in ("/static", "/static/", "/static//", "/static/out"):
            a = request("GET", path)
            self.assertEqual((a.status, a.body), (404, DIRECTORY), path)
            self.assertEqual(a.headers["content-type"], TEXT)

    def test_segment_rules(self):
        cases = [
            ("/static/.hidden", b"The segment started with the wrapped invalid character"),
            ("/static/%2Ehidden", b"The segment started with the wrapped invalid character"),
            ("/static/out%2Fx", b"The segment contained the wrapped invalid character"),
            ("/static/index.html%3A", b"The segment ended with the wrapped invalid character"),
            ("/static/%FF", b"The path is not a valid UTF-8 string after percent-decoding"),
        ]
        for path, body in cases:
            a = request("GET", path)
            self.assertEqual((a.status, a.body), (400, body), path)
            self.assertEqual(a.headers["content-type"], TEXT)

    def test_dot_dot_looks_inside_the_folder(self):
        for path in ("/static/../out/x", "/static/%2E%2E/out/x", "/static/../../out/x"):
            a = request("GET", path)
            self.assertEqual((a.status, a.body), (200, b"inside"), path)

    def test_wrong_methods_are_refused(self):
        for method, path in (("POST", "/static/index.html"), ("OPTIONS", "/static/index.html"),
                             ("PUT", "/static/.hidden"), ("DELETE", "/preview/x")):
            a = request(method, path, body=b"" if method in ("POST", "PUT") else None)
            self.assertEqual((a.status, a.body), (405, METHOD), (method, path))
            self.assertEqual(a.headers["content-type"], TEXT)
            self.assertNotIn("allow", a.headers)

    def test_missing_file(self):
        a = request("GET", "/static/missing.js")
        self.assertEqual((a.status, a.body), (404, NOT_FOUND))

    def test_conditional_answers_keep_the_connection_usable(self):
        etag = request("GET", "/static/index.html").headers["etag"]
        conn = http.client.HTTPConnection(HOST, PORT, timeout=10)
        try:
            # A 304 has no body; the next answer on the same connection must
            # start right after its head.
            conn.request("GET", "/static/index.html", headers={"If-None-Match": etag})
            r = conn.getresponse()
            self.assertEqual((r.status, r.read()), (304, b""))
            self.assertEqual(r.getheader("etag"), etag)
            conn.request("GET", "/static/index.html", headers={"If-Match": '"stale"'})
            r = conn.getresponse()
            self.assertEqual((r.status, r.read()), (412, b""))
            conn.request("GET", "/static/index.html")
            r = conn.getresponse()
            self.assertEqual((r.status, r.read()), (200, PAGE))
        finally:
            conn.close()


class PreviewFolder(unittest.TestCase):
    """./out does not exist when the program starts, as on a first run."""

    def test_preview_appears_later_and_serves_ranges(self):
        with Velmar(static={"index.html": PAGE}) as app:
            a = request("GET", "/preview/clip.mp4")
            self.assertEqual((a.status, a.body), (404, NOT_FOUND))

            write(os.path.join(app.workdir, "out", "clip.mp4"), CLIP)
            # Fresh connections, so every worker gets to resolve the folder.
            for _ in range(4):
                a = request("GET", "/preview/clip.mp4")
                self.assertEqual((a.status, a.body), (200, CLIP))
                self.assertEqual(a.headers["content-type"], "video/mp4")
                self.assertNotIn("content-disposition", a.headers)

            a = request("GET", "/preview/clip.mp4", headers={"Range": "bytes=10-19"})
            self.assertEqual((a.status, a.body), (206, CLIP[10:20]))
            self.assertEqual(a.headers["content-range"], "bytes 10-19/100")
            self.assertEqual(a.headers["content-length"], "10")
            self.assertNotIn("content-disposition", a.headers)

            a = request("GET", "/preview/clip.mp4", headers={"Range": "bytes=100-"})
            self.assertEqual((a.status, a.body), (416, b""))
            self.assertEqual(a.headers["content-range"], "bytes */100")
            self.assertNotIn("content-disposition", a.headers)

            a = request("GET", "/preview")
            self.assertEqual((a.status, a.body), (404, DIRECTORY))


class UnreadableFile(unittest.TestCase):
    """Run as an unprivileged user, since root reads any file."""

    NOBODY = 65534

    def test_file_without_read_permission_is_403(self):
        workdir = tempfile.mkdtemp(prefix="velmar-e2e-")
        try:
            os.chmod(workdir, 0o755)
            write(os.path.join(workdir, "static", "index.html"), PAGE)
            write(os.path.join(workdir, "static", "locked.html"), PAGE)
            os.chmod(os.path.join(workdir, "static"), 0o755)
            os.chmod(os.path.join(workdir, "static", "index.html"), 0o644)
            os.chmod(os.path.join(workdir, "static", "locked.html"), 0o000)
            env = self._display_env(workdir)
            prefix = ["setpriv", f"--reuid={self.NOBODY}", f"--regid={self.NOBODY}", "--clear-groups"]
            with Velmar(workdir=workdir, env=env, argv_prefix=prefix) as app:
                a = request("GET", "/static/locked.html")
                self.assertEqual((a.status, a.body), (403, b"Permission denied (os error 13)"))
                self.assertEqual(a.headers["content-type"], TEXT)
                self.assertEqual(request("GET", "/static/index.html").body, PAGE)
                self.assertIsNone(app.proc.poll())
        finally:
            shutil.rmtree(workdir, ignore_errors=True)

    def _display_env(self, workdir):
        """A home and a readable copy of the X authority for the other user."""
        home = os.path.join(workdir, "home")
        os.makedirs(home)
        os.chown(home, self.NOBODY, self.NOBODY)
        env = {"HOME": home, "XDG_RUNTIME_DIR": "", "DBUS_SESSION_BUS_ADDRESS": "disabled:"}
        xauth = os.environ.get("XAUTHORITY")
        if xauth and os.path.exists(xauth):
            copy = os.path.join(workdir, "xauthority")
            shutil.copyfile(xauth, copy)
            os.chmod(copy, 0o644)
            env["XAUTHORITY"] = copy
        return env


if __name__ == "__main__":
    main()
