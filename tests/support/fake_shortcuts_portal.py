#!/usr/bin/python3
"""A stand-in org.freedesktop.portal.Desktop offering GlobalShortcuts (version 1) on the session bus,
speaking the portal's protocol: every call answers a Request object path and later sends that
object's Response signal; CreateSession makes a Session object that Close removes.

Usage: fake_shortcuts_portal.py LOG [--without-shortcuts]
  LOG gets one JSON line per call the program makes (CreateSession, BindShortcuts, Close).
  --without-shortcuts: the portal runs but offers no GlobalShortcuts interface, as on desktops
  whose portal has no backend for it.

The test drives it through org.tolvecam.test.PortalControl at /org/tolvecam/test:
  Press(s id) -> b       Activated then Deactivated for the id in the open session that bound it
  SetBindAnswer(u code)  the Response code of the next BindShortcuts (0 bound, 1 cancelled, 2 other)
"""
import json
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

LOG = sys.argv[1]
WITH_SHORTCUTS = "--without-shortcuts" not in sys.argv[2:]
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
PROPS = "org.freedesktop.DBus.Properties"


def plain(v):
    if isinstance(v, (dbus.Dictionary, dict)):
        return {str(k): plain(x) for k, x in v.items()}
    if isinstance(v, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(x) for x in v]
    if isinstance(v, dbus.Boolean):
        return bool(v)
    if isinstance(v, (dbus.String, dbus.ObjectPath)):
        return str(v)
    if isinstance(v, (dbus.UInt32, dbus.Int32, dbus.UInt64, dbus.Int64, dbus.Byte)):
        return int(v)
    return v


def log(entry):
    with open(LOG, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry, sort_keys=True) + "\n")


def sender_part(sender):
    return sender.lstrip(":").replace(".", "_")


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.closed = False

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.closed = True
        self.remove_from_connection()

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass

    def answer_later(self, response, results):
        def send():
            if not self.closed:
                self.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
                self.remove_from_connection()
            return False
        GLib.idle_add(send)


class Session(dbus.service.Object):
    def __init__(self, bus, path, owner, portal):
        super().__init__(bus, path)
        self.path = path
        self.owner = owner
        self.portal = portal
        self.bound = {}

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        log({"call": "Close", "session": self.path})
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.sessions = {}
        self.bind_answer = 0

    def request(self, sender, options):
        token = str(options.get("handle_token", "t%d" % int(time.monotonic() * 1e6)))
        return Request(self.bus, "%s/request/%s/%s" % (PATH, sender_part(sender), token))

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SHORTCUTS and name == "version" and WITH_SHORTCUTS:
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException(
            "No such interface '%s'" % interface, name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == SHORTCUTS and WITH_SHORTCUTS:
            return dbus.Dictionary({"version": dbus.UInt32(1)}, signature="sv")
        raise dbus.exceptions.DBusException(
            "No such interface '%s'" % interface, name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        if not WITH_SHORTCUTS:
            raise dbus.exceptions.DBusException("No such interface", name="org.freedesktop.DBus.Error.UnknownMethod")
        log({"call": "CreateSession", "options": plain(options)})
        req = self.request(sender, options)
        path = "%s/session/%s/%s" % (PATH, sender_part(sender), options["session_handle_token"])
        self.sessions[path] = Session(self.bus, path, sender, self)
        req.answer_later(0, {"session_handle": dbus.String(path)})
        return req.__dbus_object_path__

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session_handle, shortcuts, parent_window, options, sender=None):
        log({"call": "BindShortcuts", "session": str(session_handle), "shortcuts": plain(shortcuts),
             "parent_window": str(parent_window), "options": plain(options)})
        session = self.sessions.get(str(session_handle))
        if session is None or session.owner != sender:
            raise dbus.exceptions.DBusException("Invalid session", name="org.freedesktop.portal.Error.InvalidArgument")
        req = self.request(sender, options)
        code, self.bind_answer = self.bind_answer, 0
        results = {}
        if code == 0:
            out = []
            for sid, props in shortcuts:
                trigger = str(props.get("preferred_trigger", ""))
                session.bound[str(sid)] = trigger
                out.append(dbus.Struct((sid, dbus.Dictionary(
                    {"description": props.get("description", ""),
                     "trigger_description": dbus.String(trigger)}, signature="sv")),
                    signature="sa{sv}"))
            results["shortcuts"] = dbus.Array(out, signature="(sa{sv})")
        req.answer_later(code, results)
        return req.__dbus_object_path__

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass


class Control(dbus.service.Object):
    def __init__(self, bus, portal):
        super().__init__(bus, "/org/tolvecam/test")
        self.portal = portal

    @dbus.service.method("org.tolvecam.test.PortalControl", in_signature="s", out_signature="b")
    def Press(self, shortcut_id):
        for path, session in self.portal.sessions.items():
            if shortcut_id in session.bound:
                stamp = dbus.UInt64(int(time.monotonic() * 1000))
                empty = dbus.Dictionary({}, signature="sv")
                self.portal.Activated(dbus.ObjectPath(path), shortcut_id, stamp, empty)
                self.portal.Deactivated(dbus.ObjectPath(path), shortcut_id, stamp, empty)
                return True
        return False

    @dbus.service.method("org.tolvecam.test.PortalControl", in_signature="u", out_signature="")
    def SetBindAnswer(self, code):
        self.portal.bind_answer = int(code)


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
portal = Portal(bus)
Control(bus, portal)
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
GLib.MainLoop().run()
