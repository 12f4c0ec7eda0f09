#include "platform/opener.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace tcm {

namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";

std::string file_uri(const std::string& path) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (!uri) {
    g_clear_error(&err);
    return {};
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

// The session bus when one is running. GLib would otherwise launch a private bus that outlives
// the program, so only a bus named by the environment or at the usual runtime path is used.
GDBusConnection* session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return nullptr;
    struct stat st {};
    std::string socket = std::string(runtime) + "/bus";
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return nullptr;
  }
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  g_clear_error(&err);
  // The shared connection would end the program when the bus goes away; a recorder keeps running.
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

bool bus_call_bool(GDBusConnection* bus, const char* method, GVariant* args) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &err);
  g_clear_error(&err);
  if (!reply) return false;
  gboolean value = FALSE;
  g_variant_get(reply, "(b)", &value);
  g_variant_unref(reply);
  return value;
}

bool name_is_activatable(GDBusConnection* bus, const char* name) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, &err);
  g_clear_error(&err);
  if (!reply) return false;
  GVariantIter* iter = nullptr;
  const gchar* each = nullptr;
  bool found = false;
  g_variant_get(reply, "(as)", &iter);
  while (!found && g_variant_iter_loop(iter, "&s", &each)) found = g_strcmp0(each, name) == 0;
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return found;
}

bool file_manager_available(GDBusConnection* bus) {
  return bus_call_bool(bus, "NameHasOwner", g_variant_new("(s)", kFileManagerName)) ||
         name_is_activatable(bus, kFileManagerName);
}

void launch_default_for_uri(const std::string& uri) {
  if (uri.empty()) return;
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) g_clear_error(&err);
}

}  // namespace

void reveal_path(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return;
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return;
  std::string uri = file_uri(abs.string());
  if (uri.empty()) return;
  if (GDBusConnection* bus = session_bus()) {
    bool shown = false;
    if (file_manager_available(bus)) {
      GVariantBuilder uris;
      g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&uris, "s", uri.c_str());
      // Sent without waiting for the reply: the file manager may take its time to come up.
      g_dbus_connection_call(bus, kFileManagerName, "/org/freedesktop/FileManager1",
                             kFileManagerName, "ShowItems", g_variant_new("(ass)", &uris, ""),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      shown = true;
    }
    g_object_unref(bus);
    if (shown) return;
  }
  launch_default_for_uri(file_uri(abs.parent_path().string()));
}

void open_path_or_url(const std::string& path_or_url) {
  if (path_or_url.empty()) return;
  // "scheme:..." is a URI; anything else is a path.
  char* scheme = g_uri_parse_scheme(path_or_url.c_str());
  bool is_uri = scheme != nullptr && path_or_url[0] != '/';
  g_free(scheme);
  if (is_uri) {
    launch_default_for_uri(path_or_url);
    return;
  }
  std::error_code ec;
  auto abs = std::filesystem::absolute(path_or_url, ec);
  if (!ec) launch_default_for_uri(file_uri(abs.string()));
}

}  // namespace tcm
