#!/usr/bin/python3
"""A stand-in file manager on the session bus: records every ShowItems call, one line each, in
the file named by the first argument ("ShowItems <uri> <uri>... |<startup id>")."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

LOG = sys.argv[1]
IFACE = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    @dbus.service.method(IFACE, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        with open(LOG, "a", encoding="utf-8") as f:
            f.write("ShowItems " + " ".join(uris) + " |" + startup_id + "\n")

    @dbus.service.method(IFACE, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        with open(LOG, "a", encoding="utf-8") as f:
            f.write("ShowFolders " + " ".join(uris) + " |" + startup_id + "\n")


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName(IFACE, bus)
FileManager(bus, "/org/freedesktop/FileManager1")
GLib.MainLoop().run()
