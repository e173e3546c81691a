"""A desktop notification server for the extension's tests: owns org.freedesktop.Notifications
on the session bus of the environment and prints one JSON line per call ("ready" first).
Firefox asks for the capabilities before it sends anything, so those are answered too."""
import json

from gi.repository import Gio, GLib

INTERFACE_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


def main():
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    interface = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]
    served = [0]

    def on_call(conn, sender, path, interface_name, method, parameters, invocation):
        if method == "Notify":
            served[0] += 1
            app, _replaces, _icon, summary, body = parameters.unpack()[:5]
            print(json.dumps({"method": method, "app": app, "summary": summary, "body": body}), flush=True)
            invocation.return_value(GLib.Variant("(u)", (served[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body", "icon-static"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("velmar-test", "velmar", "1", "1.2")))
        else:
            invocation.return_value(None)

    connection.register_object("/org/freedesktop/Notifications", interface, on_call, None, None)
    Gio.bus_own_name_on_connection(
        connection, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
        lambda *_: print("ready", flush=True), lambda *_: print("name lost", flush=True))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
