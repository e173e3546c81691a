"""The completion notification: notifier_probe against a fake notification
server on a private session bus, and with no server or no bus at all."""
import os
import queue
import subprocess
import sys
import tempfile
import time
import unittest

from fake_dbus import FakeService, serve_name

BUILD_DIR = os.environ.get("VELMAR_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
PROBE = os.path.join(BUILD_DIR, "tests", "notifier_probe")
SIGNATURE = "(susssasa{sv}i)"

INTERFACE_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>
"""


def serve(mode):
    """Owns org.freedesktop.Notifications and prints each Notify call; answers
    with an error in "error" mode."""
    from gi.repository import GLib

    served = [0]

    def answer(invocation):
        served[0] += 1
        if mode == "error":
            invocation.return_dbus_error("org.freedesktop.Notifications.Error.Refused", "refused")
        else:
            invocation.return_value(GLib.Variant("(u)", (served[0],)))

    serve_name("org.freedesktop.Notifications", "/org/freedesktop/Notifications", INTERFACE_XML, answer)

class PrivateBus:
    """A session bus daemon of our own, on a socket in a temporary folder."""

    def __enter__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="velmar-bus-")
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1",
             "--address=unix:path=" + os.path.join(self.dir.name, "bus")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon gave no address")
        self.server = None
        return self

    def start_server(self, mode="ok"):
        self.calls = queue.Queue()
        self.server = FakeService(__file__, mode, self.address, self.calls.put, "the fake notification server")

    def env(self):
        env = dict(os.environ)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        return env

    def __exit__(self, *exc):
        if self.server:
            self.server.stop()
        self.daemon.terminate()
        self.daemon.wait(timeout=10)
        self.daemon.stdout.close()
        self.dir.cleanup()

def run_probe(url, env, timeout=120):
    return subprocess.run([PROBE, url], env=env, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)


class Notifications(unittest.TestCase):
    def assert_quiet_success(self, done):
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout, b"")
        self.assertEqual(done.stderr, b"")

    def test_every_argument_of_the_notify_call(self):
        urls = [
            "https://media.test/watch?v=1&list=2",
            "https://media.test/watch?v=1&list=2",  # the same URL again: a second notification
            'https://media.test/<b>"bold"</b> \u00e9\u65e5',  # sent as is, not escaped
        ]
        with PrivateBus() as bus:
            bus.start_server()
            for url in urls:
                with self.subTest(url=url):
                    done = run_probe(url, bus.env())
                    self.assert_quiet_success(done)
                    call = bus.calls.get(timeout=10)
                    self.assertEqual(call["path"], "/org/freedesktop/Notifications")
                    self.assertEqual(call["interface"], "org.freedesktop.Notifications")
                    self.assertEqual(call["method"], "Notify")
                    self.assertEqual(call["signature"], SIGNATURE)
                    self.assertEqual(call["args"], [
                        "notifier_probe", 0, "firefox", "Task completed!",
                        url + " has been downloaded.", [], {}, -1])
            self.assertTrue(bus.calls.empty())

    def test_error_reply_is_dropped(self):
        with PrivateBus() as bus:
            bus.start_server("error")
            done = run_probe("https://media.test/1", bus.env())
            self.assert_quiet_success(done)
            self.assertEqual(bus.calls.get(timeout=10)["method"], "Notify")

    def test_bus_without_notification_server(self):
        with PrivateBus() as bus:
            self.assert_quiet_success(run_probe("https://media.test/1", bus.env()))

    def test_no_session_bus(self):
        with tempfile.TemporaryDirectory() as empty:
            missing = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(empty, "bus"))
            unset = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
            unset["XDG_RUNTIME_DIR"] = empty
            for name, env in (("socket missing", missing), ("nothing set", unset)):
                with self.subTest(name):
                    self.assert_quiet_success(run_probe("https://media.test/1", env))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--serve":
        serve(sys.argv[2])
    else:
        unittest.main(verbosity=2)
