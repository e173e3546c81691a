#!/usr/bin/python3
"""A bare WebKitGTK window (the engine the program's window uses) showing one URL, for replaying
the recorded burst to the page without the program's own server. Usage: webkit_view.py URL"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.0")
from gi.repository import Gtk, WebKit2  # noqa: E402

window = Gtk.Window(title="velmar page bench")
window.set_default_size(800, 600)
view = WebKit2.WebView()
window.add(view)
window.connect("destroy", Gtk.main_quit)
view.load_uri(sys.argv[1])
window.show_all()
Gtk.main()
