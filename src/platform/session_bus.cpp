/*
 * Finds the user's session bus only when one is already named or listening, and returns either the
 * shared GDBus connection or a private one, each set so the bus closing does not exit the process.
 */
#include "platform/session_bus.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace tcm {

namespace {

bool session_bus_named() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Without an address or a runtime directory there is no bus to look for.
  if (!runtime) return false;
  struct stat st {};
  std::string socket = std::string(runtime) + "/bus";
  // Only a socket counts: a missing path or a file of any other kind means no bus.
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The shared connection would end the program when the bus goes away; a recorder keeps running.
GDBusConnection* keep_running_on_close(GDBusConnection* bus) {
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

}  // namespace

GDBusConnection* running_session_bus() {
  if (!session_bus_named()) return nullptr;
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  // A failure only leaves bus null, which is what the caller gets.
  g_clear_error(&err);
  return keep_running_on_close(bus);
}

GDBusConnection* own_session_bus_connection() {
  if (!session_bus_named()) return nullptr;
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  g_clear_error(&err);
  if (!address) return nullptr;
  // The flags authenticate as a client and register with the bus daemon, so this connection stands
  // apart from the shared one.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_clear_error(&err);
  g_free(address);
  return keep_running_on_close(bus);
}

}  // namespace tcm
