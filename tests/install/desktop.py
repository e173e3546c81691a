"""What a desktop does around an installed Velmar, for the install tests:
starting it from its menu entry, receiving its notifications, and looking at
and managing its windows. Every test here runs under scripts/isolated.sh, so
the display, the session bus and port 49333 are its own."""
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E_DIR = os.path.join(HERE, "..", "e2e")
sys.path.insert(0, E2E_DIR)

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from harness import HOST, PORT, request  # noqa: E402,F401

SOURCE_DIR = os.environ.get("VELMAR_SOURCE_DIR", os.path.join(HERE, "..", ".."))
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
ALREADY_RUNNING = "Velmar is already running"
CANNOT_START = "Velmar cannot start"


def wait_until(condition, what, timeout=60, interval=0.05):
    """Polls `condition` until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def listening():
    try:
        socket.create_connection((HOST, PORT), timeout=5).close()
        return True
    except OSError:
        return False


class Home:
    """A fresh home folder for a desktop user, and the environment a desktop
    session gives the programs it starts."""

    def __init__(self, user_dirs=None, path_first=()):
        self.root = tempfile.mkdtemp(prefix="velmar-home-")
        self.path = os.path.join(self.root, "user")
        self.runtime_dir = os.path.join(self.root, "run")
        os.makedirs(self.path)
        os.makedirs(self.runtime_dir, mode=0o700)
        if user_dirs is not None:
            config = os.path.join(self.path, ".config")
            os.makedirs(config)
            with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
                f.write(user_dirs)
        self.env = {
            "HOME": self.path,
            "PATH": ":".join(list(path_first) + [SYSTEM_PATH]),
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "LANG": "C.UTF-8",
        }
        for name in ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE"):
            if name in os.environ:
                self.env[name] = os.environ[name]

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Launch:
    """One start of a desktop entry, the way a desktop shell does it (GIO's
    desktop-file launcher), from the home folder, with its output captured."""

    def __init__(self, desktop_file, home):
        self.stdout_lines, self.stderr_lines = [], []
        self._cond = threading.Condition()
        self.status = None
        context = Gio.AppLaunchContext()
        for name in list(os.environ):
            context.unsetenv(name)
        for name, value in home.env.items():
            context.setenv(name, value)
        pids = []
        out_r, out_w = os.pipe()
        err_r, err_w = os.pipe()
        previous = os.getcwd(), os.environ["PATH"]
        os.chdir(home.path)  # a desktop shell starts programs from the home folder
        os.environ["PATH"] = home.env["PATH"]  # where GIO looks for the Exec program
        try:
            try:
                info = Gio.DesktopAppInfo.new_from_filename(desktop_file)
            except TypeError:  # GIO hides an entry whose program is not on PATH
                raise AssertionError(f"{desktop_file} is no entry a desktop would show") from None
            info.launch_uris_as_manager_with_fds(
                [], context, GLib.SpawnFlags.SEARCH_PATH | GLib.SpawnFlags.DO_NOT_REAP_CHILD,
                None, None, lambda _info, pid, *_: pids.append(pid), None, -1, out_w, err_w)
        finally:
            os.chdir(previous[0])
            os.environ["PATH"] = previous[1]
            os.close(out_w)
            os.close(err_w)
        self.pid = pids[0]
        self._threads = [
            threading.Thread(target=self._pump, args=(out_r, self.stdout_lines), daemon=True),
            threading.Thread(target=self._pump, args=(err_r, self.stderr_lines), daemon=True),
            threading.Thread(target=self._reap, daemon=True),
        ]
        for t in self._threads:
            t.start()

    def _pump(self, fd, sink):
        with os.fdopen(fd, "rb") as stream:
            for raw in stream:
                with self._cond:
                    sink.append(raw.decode("utf-8", "replace").rstrip("\n"))
                    self._cond.notify_all()

    def _reap(self):
        _, status = os.waitpid(self.pid, 0)
        with self._cond:
            self.status = os.waitstatus_to_exitcode(status)
            self._cond.notify_all()

    def running(self):
        with self._cond:
            return self.status is None

    def executable(self):
        return os.readlink(f"/proc/{self.pid}/exe")

    def cwd(self):
        return os.readlink(f"/proc/{self.pid}/cwd")

    def wait_for_line(self, text, timeout=60):
        with self._cond:
            if not self._cond.wait_for(lambda: text in self.stdout_lines or self.status is not None, timeout):
                raise AssertionError(f"no line {text!r}; stdout={self.stdout_lines} stderr={self.stderr_lines}")
            if text not in self.stdout_lines:
                raise AssertionError(f"ended with {self.status} before {text!r}; "
                                     f"stdout={self.stdout_lines} stderr={self.stderr_lines}")

    def wait_exit(self, timeout=60):
        with self._cond:
            if not self._cond.wait_for(lambda: self.status is not None, timeout):
                raise AssertionError(f"pid {self.pid} still runs; stderr={self.stderr_lines}")
        for t in self._threads:
            t.join(timeout=30)
        return self.status

    def kill(self):
        if self.running():
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.wait_exit()


NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


def serve_notifications():
    """A notification server on the session bus that prints one JSON line per
    notification. It answers every method of the protocol, since notify-send
    asks for the server's information before it sends."""
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    interface = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
    shown = [0]

    def on_call(conn, sender, path, interface_name, method, parameters, invocation):
        if method == "Notify":
            shown[0] += 1
            app, _, icon, summary, body = parameters.unpack()[:5]
            print(json.dumps({"app": app, "icon": icon, "summary": summary, "body": body}), flush=True)
            invocation.return_value(GLib.Variant("(u)", (shown[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "velmar tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    connection.register_object("/org/freedesktop/Notifications", interface, on_call, None, None)
    reply = connection.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        GLib.Variant("(su)", ("org.freedesktop.Notifications", 4)), GLib.VariantType("(u)"),
        Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.exit("the notification server's name is taken")
    print("ready", flush=True)
    GLib.MainLoop().run()


class Notifications:
    """The fake notification server above, run on the test's session bus."""

    def __enter__(self):
        self.server = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve-notifications"],
                                       stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        if self.server.stdout.readline().strip() != "ready":
            raise RuntimeError("the fake notification server did not start")
        self.calls = queue.Queue()
        self.pump = threading.Thread(target=self._pump, daemon=True)
        self.pump.start()
        return self

    def _pump(self):
        for line in self.server.stdout:
            self.calls.put(json.loads(line))

    def next(self, timeout=60):
        try:
            return self.calls.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("no notification arrived") from None

    def since_last_check(self):
        """Every notification received so far: a marker notification is sent
        and waited for, so whatever a program that has exited sent is in."""
        subprocess.run(["notify-send", "--app-name=marker", "marker", "marker"], check=True,
                       timeout=60, stdin=subprocess.DEVNULL)
        seen = []
        while True:
            call = self.next()
            if call["app"] == "marker":
                return seen
            seen.append(call)

    def __exit__(self, *exc):
        self.server.terminate()
        self.server.wait(timeout=30)
        self.pump.join(timeout=30)
        self.server.stdout.close()


class FileOpens:
    """The names of the files opened in one folder, by any process, from now
    on (inotify)."""

    IN_OPEN = 0x20

    def __init__(self, folder):
        import ctypes
        self._libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = self._libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or self._libc.inotify_add_watch(self.fd, folder.encode(), self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self.opened = set()

    def names(self):
        import struct
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.opened
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
                if mask & self.IN_OPEN and name:
                    self.opened.add(name)
                offset += 16 + length

    def close(self):
        os.close(self.fd)


_display = None


def x():
    """The test's one connection to its X server, kept for the whole run.
    This Xvfb now and then resets a connection that opens just as another
    closes, so the test opens no new ones while programs come and go; open it
    before starting any."""
    global _display
    if _display is None:
        from Xlib import display, error

        def connect():
            try:
                return display.Display()
            except (error.ConnectionClosedError, error.DisplayConnectionError):
                return None

        _display = wait_until(connect, "a connection to the display")
    return _display


def window(window_id):
    return x().create_resource_object("window", window_id)


def windows_titled(title, wm_class=("velmar", "Velmar")):
    """Windows with this title and WM_CLASS anywhere in the tree (a window
    manager reparents them into its frames). Windows come and go while a
    program starts, so one that vanishes during the walk is skipped."""
    from Xlib import error
    found, todo = [], [x().screen().root]
    while todo:
        w = todo.pop()
        try:
            if w.get_wm_name() == title and w.get_wm_class() == wm_class:
                found.append(w.id)
            todo.extend(w.query_tree().children)
        except error.XError:
            pass
    return sorted(found)


def velmar_window(timeout=60):
    return wait_until(lambda: windows_titled("Velmar6"), "Velmar's window", timeout)[0]


def _property(w, name):
    from Xlib import X, error
    try:
        prop = w.get_full_property(x().intern_atom(name), X.AnyPropertyType)
    except error.XError:
        return None
    return prop.value[0] if prop and len(prop.value) else None


def active_window():
    return _property(x().screen().root, "_NET_ACTIVE_WINDOW")


def window_state(window_id):
    """'Normal' or 'Iconic', as the window manager set WM_STATE."""
    return {1: "Normal", 3: "Iconic"}.get(_property(window(window_id), "WM_STATE"))


def wm_class(window_id):
    return window(window_id).get_wm_class()


def minimize(window_id):
    """Asks the window manager to iconify the window, as a taskbar does."""
    from Xlib import X, protocol
    root = x().screen().root
    event = protocol.event.ClientMessage(window=window(window_id), client_type=x().intern_atom("WM_CHANGE_STATE"),
                                         data=(32, [3, 0, 0, 0, 0]))
    root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    x().flush()


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_for_display_to_settle():
    """Waits until the process of every X client still runs: programs that
    ended have let go of the display, so the next one to start does not
    connect while they disconnect (see x())."""
    from Xlib.ext import res

    def settled():
        reply = x().res_query_client_ids([{"client": 0, "mask": res.LocalClientPIDMask}])
        return all(_alive(pid) for spec in reply.ids for pid in spec.value)

    wait_until(settled, "ended programs to leave the display")


def start_x_client(argv, ready, what, attempts=5):
    """Starts an X program and waits until `ready()`. Started again if it
    ends first: its connection may have been reset (see x())."""
    for _ in range(attempts):
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        wait_until(lambda: ready() or proc.poll() is not None, what)
        if proc.poll() is None:
            return proc
    raise AssertionError(f"{what}: {argv[0]} kept ending")


class WindowManager:
    """Openbox on the test's display: it honours activation requests the way
    the window managers of X11 desktops do."""

    def __enter__(self):
        root = x().screen().root
        self.proc = start_x_client(["openbox", "--sm-disable"],
                                   lambda: _property(root, "_NET_SUPPORTING_WM_CHECK"), "the window manager")
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=30)


def screenshot(window_id, name):
    """Writes the window into test-output/ once the page has painted: a
    freshly mapped window is one flat colour."""
    out_dir = os.path.join(SOURCE_DIR, "test-output")
    os.makedirs(out_dir, exist_ok=True)
    shot = os.path.join(out_dir, name)

    def painted():
        if subprocess.run(["import", "-window", hex(window_id), shot], capture_output=True).returncode != 0:
            return False  # its connection may have been reset (see x())
        colours = subprocess.run(["identify", "-format", "%k", shot], capture_output=True, text=True,
                                 check=True).stdout
        return int(colours) > 100

    wait_until(painted, "the page to be painted", interval=0.5)
    return shot


if __name__ == "__main__" and sys.argv[1:] == ["--serve-notifications"]:
    serve_notifications()
