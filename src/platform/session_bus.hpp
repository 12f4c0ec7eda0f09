#pragma once
// The user's session bus, when one is running.
#include <gio/gio.h>

namespace tcm {

// A new reference to the shared session-bus connection, when DBUS_SESSION_BUS_ADDRESS names a
// bus or one listens at $XDG_RUNTIME_DIR/bus; null otherwise. GLib would otherwise launch a
// private bus that outlives the program. The bus going away does not end the program.
GDBusConnection* running_session_bus();

// The same bus through a connection of the caller's own, for a service that keeps its own
// subscriptions and finds the bus anew each time it starts.
GDBusConnection* own_session_bus_connection();

}  // namespace tcm
