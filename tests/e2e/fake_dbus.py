"""A fake desktop service for the e2e tests: run as a child process, it owns
one well-known name on the bus of its environment, serves one object, prints
"ready" once the name is owned and then one JSON line per call (path,
interface, method, signature, arguments)."""
import json
import os
import sys


def serve_name(name, object_path, interface_xml, answer):
    """Serves until killed; `answer(invocation)` replies to each call."""
    from gi.repository import Gio, GLib

    connection = Gio.DBusConnection.new_for_address_sync(
        os.environ["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    interface = Gio.DBusNodeInfo.new_for_xml(interface_xml).interfaces[0]

    def on_call(conn, sender, path, interface_name, method, parameters, invocation):
        print(json.dumps({"path": path, "interface": interface_name, "method": method,
                          "signature": parameters.get_type_string(),
                          "args": parameters.unpack()}), flush=True)
        answer(invocation)

    connection.register_object(object_path, interface, on_call, None, None)
    reply = connection.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
    if reply.unpack()[0] != 1:
        sys.exit("name not acquired")
    print("ready", flush=True)
    GLib.MainLoop().run()


class FakeService:
    """A fake service started as `script --serve mode` on the bus at `address`;
    `take(call)` gets each call it reports, as it comes."""

    def __init__(self, script, mode, address, take, what="the fake service"):
        import subprocess
        import threading

        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(script), "--serve", mode], env=env,
                                     stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            self.proc.kill()
            self.proc.wait(timeout=10)
            self.proc.stdout.close()
            raise RuntimeError(what + " did not start")
        self.pump = threading.Thread(target=lambda: [take(json.loads(line)) for line in self.proc.stdout], daemon=True)
        self.pump.start()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.pump.join(timeout=10)
        self.proc.stdout.close()
