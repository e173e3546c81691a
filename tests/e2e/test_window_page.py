"""The window shows the real page, which connects to /ws by itself; a screenshot
of the window goes to test-output/ for a person to look at."""
import os
import subprocess
import tempfile
import time
import unittest

from harness import SOURCE_DIR, Velmar, find_window, main
from wsclient import WebSocket


def colours(image):
    """How many distinct colours the image holds."""
    out = subprocess.run(["identify", "-format", "%k", image], capture_output=True, text=True, check=True).stdout
    return int(out)


class WindowPage(unittest.TestCase):
    def test_page_connects_by_itself_and_is_shown(self):
        with tempfile.TemporaryDirectory() as workdir:
            os.symlink(os.path.abspath(os.path.join(SOURCE_DIR, "static")), os.path.join(workdir, "static"))
            with Velmar(workdir=workdir) as app:
                with WebSocket(timeout=30) as watcher:
                    self.assertEqual(watcher.recv_text(), '{"state":{"tasks":{}}}')
                    app.wait_for_line("Web view started.")
                    # The page's own session asks for a refresh, which reaches us too.
                    self.assertEqual(watcher.recv_text(), '{"state":{"tasks":{}}}')
                wid = find_window("Velmar6")
                out_dir = os.path.join(SOURCE_DIR, "test-output")
                os.makedirs(out_dir, exist_ok=True)
                shot = os.path.join(out_dir, "window.png")
                # Shot again until the page has painted: a blank window is one colour.
                deadline = time.time() + 60
                while True:
                    subprocess.run(["import", "-window", wid, shot], check=True)
                    if colours(shot) > 50 or time.time() > deadline:
                        break
                    time.sleep(0.2)
                self.assertGreater(colours(shot), 50, "the window shows no page")
                print(f"\nscreenshot of the window: {shot}")


if __name__ == "__main__":
    main()
