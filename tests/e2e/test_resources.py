"""The real program under a flood of connections: it keeps its window and its
descriptors, and serves again once the flood is gone."""
import resource
import socket
import time
import unittest

from harness import HOST, PORT, Velmar, find_window, main, request

PAGE = "<title>page</title><p>page</p>"


def open_connections(count):
    """`count` idle connections; the kernel takes them into the listen
    backlog even while the program does not accept them."""
    held = []
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex((HOST, PORT))
        held.append(s)
    return held


def answered(path="/static/index.html", patience=60):
    """Asks until the program answers, for at most `patience` seconds."""
    deadline = time.time() + patience
    while True:
        try:
            return request("GET", path, timeout=10)
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.2)


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))

    def test_more_connections_than_descriptors_leave_the_program_alive(self):
        with Velmar(static={"index.html": PAGE}, argv_prefix=["prlimit", "--nofile=256:256", "--"]) as app:
            find_window("Velmar6")
            flood = open_connections(400)
            try:
                # New clients wait while the flood holds every connection the
                # descriptor limit leaves room for; the window stays.
                find_window("Velmar6")
                self.assertIsNone(app.proc.poll())
            finally:
                for s in flood:
                    s.close()
            self.assertEqual(answered().status, 200)
            self.assertIsNone(app.proc.poll())
            self.assertFalse([l for l in app.stderr_lines if "Too many open files" in l or "ERROR" in l],
                             app.stderr_lines)

    def test_a_thousand_idle_connections_do_not_keep_others_waiting(self):
        with Velmar(static={"index.html": PAGE}) as app:
            idle = open_connections(1000)
            try:
                self.assertEqual(answered().status, 200)
                self.assertIsNone(app.proc.poll())
            finally:
                for s in idle:
                    s.close()

    def test_the_soft_descriptor_limit_is_raised_to_the_hard_one(self):
        with Velmar(static={"index.html": PAGE}, argv_prefix=["prlimit", "--nofile=256:4096", "--"]) as app:
            with open(f"/proc/{app.proc.pid}/limits") as f:
                line = next(l for l in f if l.startswith("Max open files"))
            self.assertEqual(line.split()[3:5], ["4096", "4096"])


if __name__ == "__main__":
    main()
