"""A mount folder replaced while the program runs: ./out moved to the trash and made again by the
next download, ./static swapped by an upgrade. Every worker serves what the folder's path names
now, and nothing of the folder that went away."""
import os
import shutil
import unittest

from harness import Velmar, main, request

PAGE = b"<!doctype html><title>Velmar</title>\n"
NOT_FOUND = b"No such file or directory (os error 2)"
# Fresh connections are handed to the workers in turn; this many reach each of them.
ROUNDS = 8


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class FolderReplaced(unittest.TestCase):
    def test_every_worker_follows_the_folder_the_path_names(self):
        with Velmar(static={"index.html": PAGE}) as app:
            out = os.path.join(app.workdir, "out")
            write(os.path.join(out, "old.mp4"), b"old clip")
            for _ in range(ROUNDS):
                self.assertEqual(request("GET", "/preview/old.mp4").body, b"old clip")
                self.assertEqual(request("GET", "/static/index.html").body, PAGE)

            os.makedirs(os.path.join(app.workdir, "trash"))
            os.rename(out, os.path.join(app.workdir, "trash", "out"))
            write(os.path.join(out, "new.mp4"), b"new clip")
            static = os.path.join(app.workdir, "static")
            write(os.path.join(app.workdir, "static.new", "index.html"), b"<!doctype html><title>New</title>\n")
            shutil.rmtree(static)
            os.rename(os.path.join(app.workdir, "static.new"), static)

            for _ in range(ROUNDS):
                a = request("GET", "/preview/new.mp4")
                self.assertEqual((a.status, a.body), (200, b"new clip"))
                a = request("GET", "/preview/old.mp4")
                self.assertEqual((a.status, a.body), (404, NOT_FOUND))
                self.assertEqual(request("GET", "/static/index.html").body, b"<!doctype html><title>New</title>\n")


if __name__ == "__main__":
    main()
