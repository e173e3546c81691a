"""The real window under Xvfb: title, size hints, close request, signals."""
import http.server
import os
import re
import signal
import socket
import subprocess
import threading
import time
import unittest

from harness import HOST, PORT, Velmar, find_window, main, request

SOURCE_DIR = os.environ.get("VELMAR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))


def is_listening():
    try:
        socket.create_connection((HOST, PORT), timeout=2).close()
        return True
    except (ConnectionRefusedError, ConnectionResetError):
        # A reset: the listener closed with this connection still in its
        # backlog, which is the stop this waits for.
        return False


def send_close_request(window_id):
    from Xlib import X, display, protocol
    d = display.Display()
    win = d.create_resource_object("window", int(window_id, 16))
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=win, client_type=wm_protocols,
                                         data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    win.send_event(event, event_mask=X.NoEventMask)
    d.flush()
    d.close()


def close_window(app):
    """Asks the window to close, again if the first request arrives while
    the toolkit is still busy starting the web view's processes."""
    wid = find_window("Velmar6")
    for _ in range(5):
        send_close_request(wid)
        try:
            app.proc.wait(timeout=4)
            return
        except subprocess.TimeoutExpired:
            pass


class Beacon:
    """A server of the test's own that learns when the page has loaded: the
    page fetches an image from it once it has been read, title included."""

    def __init__(self):
        self.hit = threading.Event()
        beacon = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                beacon.hit.set()
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/loaded"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def own_lines(lines):
    """The lines the program itself writes on standard error, leaving out
    the toolkit's warnings."""
    return [l for l in lines if l.startswith("velmar:") or l.startswith("Failed to start the backend")]


class Window(unittest.TestCase):
    def test_title_size_and_minimum_size(self):
        beacon = Beacon()
        self.addCleanup(beacon.close)
        page = f'<title>Another title</title><p>page</p><img src="{beacon.url}">'
        with Velmar(static={"index.html": page}) as app:
            app.wait_for_line("Web view started.")
            wid = find_window("Velmar6")
            # The tests before this one showed the real page at the same
            # address from files older than this one: a window that kept
            # a cached copy would show that page and never reach the beacon.
            self.assertTrue(beacon.hit.wait(60), "the page never loaded")
            # Loaded with its own title, and ours is still there.
            self.assertEqual(find_window("Velmar6"), wid)
            info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
            self.assertIn("Width: 800", info)
            self.assertIn("Height: 600", info)
            hints = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
            self.assertIn("program specified minimum size: 800 by 600", hints)
            self.assertNotIn("maximum size", hints)

    def test_close_request_ends_the_process_with_status_0(self):
        with Velmar() as app:
            app.wait_for_line("Web view started.")
            close_window(app)
            self.assertEqual(app.wait_exit(), 0)
            self.assertEqual(app.stdout_lines[-1], "Web view started.")
            self.assertEqual(app.stdout_lines.count("Web view started."), 1)

    def test_signals_stop_the_server_but_not_the_process(self):
        for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM):
            with self.subTest(signal=sig.name), Velmar() as app:
                app.wait_for_line("Web view started.")
                self.assertEqual(request("GET", "/nothing").status, 404)
                app.proc.send_signal(sig)
                deadline = time.time() + 10
                while is_listening() and time.time() < deadline:
                    time.sleep(0.1)
                self.assertFalse(is_listening(), "the server still listens")
                # Still running its window: a close request ends it as usual.
                close_window(app)
                self.assertEqual(app.wait_exit(), 0)
                self.assertEqual(own_lines(app.stderr_lines), [])


if __name__ == "__main__":
    main()
