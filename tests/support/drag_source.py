#!/usr/bin/python3
"""A drag source in a window of its own, as a file manager's would be. Arguments: a log file,
the window's x and y, then the URIs it offers as text/uri-list. It logs one line per event:
"ready" once the window is shown, "drag-begin", "accepted" or "refused" when the window under
the pointer answers whether it would take a drop, "drag-data-get" when the drop target asks for
the data, "drag-end" when the drag is over. The window is titled "drag source", 200x200."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

LOG, X, Y, URIS = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]


def log(line):
    with open(LOG, "a", encoding="utf-8") as f:
        f.write(line + "\n")


def on_data_get(_widget, _context, data, _info, _time):
    data.set_uris(URIS)
    log("drag-data-get")


win = Gtk.Window(title="drag source")
win.set_default_size(200, 200)
win.move(X, Y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                    Gdk.DragAction.COPY | Gdk.DragAction.MOVE | Gdk.DragAction.LINK)
def on_begin(_widget, context):
    log("drag-begin")
    # The target's answer to where the drag is: a drop is only made once it accepted one.
    context.connect("action-changed",
                    lambda _c, action: log("accepted" if action else "refused"))
    context.connect("drop-performed", lambda *_: log("dropped"))
    context.connect("dnd-finished", lambda c: log("finished" if Gdk.drag_drop_succeeded(c) else "not taken"))


box.connect("drag-begin", on_begin)
box.connect("drag-data-get", on_data_get)
box.connect("drag-end", lambda *_: log("drag-end"))
box.connect("drag-failed", lambda _w, _c, result: log("failed %d" % int(result)) or False)
win.connect("map-event", lambda *_: log("ready"))
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
