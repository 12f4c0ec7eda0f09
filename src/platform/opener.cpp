/*
 * Shows files in the file manager and opens paths or web addresses with the desktop's default
 * handler, answering an error text or none. reveal_path asks the FileManager1 service on the
 * session bus when that name is owned or activatable, otherwise opening the containing folder.
 * Every launch ends in launch_default_for_uri, which turns GIO's not-supported error into a
 * sentence naming what is missing.
 */
#include "platform/opener.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/own_sound.hpp"
#include "platform/session_bus.hpp"

namespace tcm {

namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";

// Answers an empty string when GLib cannot write the path as a URI; callers treat empty as that
// failure.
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

// Calls a bus daemon method that answers one boolean, waiting at most one second; any error or
// timeout reads as false.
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

// Reads the names the bus can start on demand and reports whether `name` is among them; the loop
// stops at the first match.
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

// A running owner is checked first; the activatable list is asked for only when nobody owns the
// name.
bool file_manager_available(GDBusConnection* bus) {
  return bus_call_bool(bus, "NameHasOwner", g_variant_new("(s)", kFileManagerName)) ||
         name_is_activatable(bus, kFileManagerName);
}

// GIO says only "Operation not supported" or "No application is registered as handling this
// file" when nothing is set up: say what is missing in the user's terms.
std::string nothing_opens(const std::string& uri) {
  char* scheme_text = g_uri_parse_scheme(uri.c_str());
  std::string scheme = scheme_text ? scheme_text : "";
  g_free(scheme_text);
  if (scheme == "http" || scheme == "https") return "no web browser is set up on this desktop";
  if (scheme == "file") {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    bool folder = path && g_file_test(path, G_FILE_TEST_IS_DIR);
    g_free(path);
    return folder ? "no file manager is set up on this desktop"
                  : "no application is set up to open this kind of file";
  }
  // Example: a "mailto:" URI gives "no application is set up to open mailto addresses".
  return "no application is set up to open " + scheme + " addresses";
}

// Answers why nothing took the URI: nothing set up for it, or GIO's words for a handler that
// could not start.
std::optional<std::string> launch_default_for_uri(const std::string& uri) {
  // An empty URI is how file_uri reports that it failed.
  if (uri.empty()) return "the path cannot be written as a URI";
  GError* err = nullptr;
  // A browser or file manager started from here is the user's, and so is its sound.
  GAppLaunchContext* launch = g_app_launch_context_new();
  g_app_launch_context_unsetenv(launch, kOwnSoundVariable);
  const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), launch, &err);
  g_object_unref(launch);
  if (launched) return std::nullopt;
  std::string why = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)
                        ? nothing_opens(uri)
                        : (err && err->message ? err->message : "the desktop gave no reason");
  g_clear_error(&err);
  return why;
}

}  // namespace

std::optional<std::string> reveal_path(const std::string& path) {
  struct stat st {};
  // A path that does not exist answers no error and shows nothing; lstat counts a dangling link as
  // present.
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return ec.message();
  std::string uri = file_uri(abs.string());
  if (uri.empty()) return "the path cannot be written as a URI";
  if (GDBusConnection* bus = running_session_bus()) {
    bool shown = false;
    if (file_manager_available(bus)) {
      GVariantBuilder uris;
      g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&uris, "s", uri.c_str());
      // Sent without waiting for the reply: the file manager may take its time to come up.
      g_dbus_connection_call(bus, kFileManagerName, "/org/freedesktop/FileManager1",
                             kFileManagerName, "ShowItems", g_variant_new("(ass)", &uris, ""),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      // The flush sends the queued call out before the connection is released below.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      shown = true;
    }
    g_object_unref(bus);
    if (shown) return std::nullopt;
  }
  // Reached without a session bus or a file manager: the parent folder is opened instead, with
  // nothing selected.
  return launch_default_for_uri(file_uri(abs.parent_path().string()));
}

std::optional<std::string> open_path_or_url(const std::string& path_or_url) {
  if (path_or_url.empty()) return "nothing to open";
  // "scheme:..." is a URI; anything else is a path.
  char* scheme = g_uri_parse_scheme(path_or_url.c_str());
  bool is_uri = scheme != nullptr && path_or_url[0] != '/';
  g_free(scheme);
  if (is_uri) return launch_default_for_uri(path_or_url);
  std::error_code ec;
  // A relative path is resolved against the current working directory.
  auto abs = std::filesystem::absolute(path_or_url, ec);
  if (ec) return ec.message();
  return launch_default_for_uri(file_uri(abs.string()));
}

}  // namespace tcm
