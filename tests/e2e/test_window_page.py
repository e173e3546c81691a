"""The window shows the real page, which connects to /ws by itself; a screenshot
of the window goes to test-output/ for a person to look at."""
import os
import subprocess
import tempfile
import time
import unittest

from harness import SOURCE_DIR, Velmar, main
from test_window import find_window
from wsclient import WebSocket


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
                time.sleep(2)  # let the page finish painting
                out_dir = os.path.join(SOURCE_DIR, "test-output")
                os.makedirs(out_dir, exist_ok=True)
                shot = os.path.join(out_dir, "window.png")
                subprocess.run(["import", "-window", wid, shot], check=True)
                self.assertGreater(os.path.getsize(shot), 5000)
                print(f"\nscreenshot of the window: {shot}")


if __name__ == "__main__":
    main()
