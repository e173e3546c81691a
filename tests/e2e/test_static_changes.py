"""Files and folders under ./static changed while the program runs: rewritten, replaced by a
rename over them, deleted, added, a folder renamed, made or replaced whole. The program keeps the
page's files across requests; every answer right after a change, on every worker and on a
connection opened before it, must be what the files on disk say."""
import email.utils
import http.client
import os
import shutil
import unittest

from harness import HOST, PORT, Velmar, main, request

NOT_FOUND = b"No such file or directory (os error 2)"
# Fresh connections are handed to the workers in turn; this many reach each of them.
ROUNDS = 8
PATHS = ["/static/index.html", "/static/app.js", "/static/sub/deep.css", "/static/sub2/deep.css",
         "/static/new.js", "/static/later/late.txt"]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def expected(workdir, path):
    """Status, body and validators that the file on disk calls for now."""
    file = os.path.join(workdir, "static", path[len("/static/"):])
    if not os.path.isfile(file):
        return 404, NOT_FOUND, None, None
    st = os.stat(file)
    with open(file, "rb") as f:
        body = f.read()
    etag = '"%x:%x:%x:%x"' % (st.st_ino, st.st_size, st.st_mtime_ns // 10**9, st.st_mtime_ns % 10**9)
    return 200, body, etag, email.utils.formatdate(st.st_mtime_ns // 10**9, usegmt=True)


def seen(answer):
    return answer.status, answer.body, answer.headers.get("etag"), answer.headers.get("last-modified")


class StaticChanges(unittest.TestCase):
    def check_all(self, app, conn, step):
        for round_ in range(ROUNDS):
            for path in PATHS:
                self.assertEqual(seen(request("GET", path)), expected(app.workdir, path),
                                 f"{step}: {path}, fresh connection {round_}")
        for path in PATHS:
            conn.request("GET", path)
            r = conn.getresponse()
            got = (r.status, r.read(), r.getheader("etag"), r.getheader("last-modified"))
            self.assertEqual(got, expected(app.workdir, path), f"{step}: {path}, connection kept open")

    def test_every_answer_after_a_change_is_the_file_on_disk(self):
        with Velmar(static={"index.html": b"<!doctype html><title>one</title>\n", "app.js": b"let one;\n",
                            "sub/deep.css": b"body{}\n"}) as app:
            static = os.path.join(app.workdir, "static")
            conn = http.client.HTTPConnection(HOST, PORT, timeout=10)
            steps = [
                ("as written", lambda: None),
                ("rewritten in place", lambda: write(os.path.join(static, "app.js"), b"let two;\n")),
                ("grown", lambda: write(os.path.join(static, "app.js"), b"let two; let three;\n")),
                ("replaced by a rename over it", lambda: (
                    write(os.path.join(app.workdir, "index.new"), b"<!doctype html><title>two</title>\n"),
                    os.rename(os.path.join(app.workdir, "index.new"), os.path.join(static, "index.html")))),
                ("deleted", lambda: os.remove(os.path.join(static, "app.js"))),
                ("added", lambda: write(os.path.join(static, "new.js"), b"let added;\n")),
                ("folder renamed", lambda: os.rename(os.path.join(static, "sub"), os.path.join(static, "sub2"))),
                ("folder made with a file", lambda: write(os.path.join(static, "later", "late.txt"), b"late\n")),
                ("whole folder replaced by a rename", lambda: (
                    write(os.path.join(app.workdir, "static.new", "index.html"), b"<title>three</title>\n"),
                    write(os.path.join(app.workdir, "static.new", "sub", "deep.css"), b"p{}\n"),
                    os.rename(static, os.path.join(app.workdir, "static.old")),
                    os.rename(os.path.join(app.workdir, "static.new"), static))),
                ("new folder's file rewritten", lambda: write(os.path.join(static, "index.html"), b"<title>4</title>\n")),
                ("folder removed", lambda: shutil.rmtree(static)),
                ("folder back", lambda: write(os.path.join(static, "index.html"), b"<title>back</title>\n")),
            ]
            try:
                for step, change in steps:
                    change()
                    # Twice: the first answers may have been kept anew.
                    self.check_all(app, conn, step)
                    self.check_all(app, conn, step + ", again")
            finally:
                conn.close()


if __name__ == "__main__":
    main()
