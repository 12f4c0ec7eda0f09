/*
 * Runs the ScreenCast portal's handshake over GLib's D-Bus API on a private session-bus
 * connection. PortalConnection owns that connection and the session path. Its request method turns
 * each asynchronous portal call into a blocking one by waiting for the Request object's Response
 * signal in a private main context. PortalSession::open reads the portal's properties, then calls
 * CreateSession, SelectSources, Start and OpenPipeWireRemote in that order, each after the first
 * using the session path CreateSession returned. Returning an error drops the half-built session,
 * and its connection's destructor closes it at the portal.
 */
#include "platform/wayland/portal_screencast.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/wayland/portal_messages.hpp"

namespace tcm {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// Source types and cursor modes are bit flags, tested with & against the portal's Available
// properties.
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kPersistUntilRevoked = 2;
// The first start may wait on the user's choice in the desktop's dialog.
constexpr guint kDialogSeconds = 180;
// Upper bound, in seconds, on plain calls and on requests that need no user choice.
constexpr guint kRequestSeconds = 20;

// Owns one reference to a GVariant and drops it on destruction; move assignment swaps, so the old
// value is released with the moved-from object.
struct VariantRef {
  GVariant* v = nullptr;
  explicit VariantRef(GVariant* p = nullptr) : v(p) {}
  VariantRef(VariantRef&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
  VariantRef& operator=(VariantRef&& o) noexcept {
    std::swap(v, o.v);
    return *this;
  }
  ~VariantRef() {
    if (v) g_variant_unref(v);
  }
};

// Takes ownership of the error and frees it, so callers must not use it afterwards.
std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "no reason given";
  if (error) g_error_free(error);
  return text;
}

// Makes the handle_token of a request, and the path of the Request object the portal makes for
// it: /org/freedesktop/portal/desktop/request/<sender with '.' as '_' and no ':'>/<token>.
std::string next_token() {
  // Atomic, so tokens made on different threads stay distinct; the process id keeps two running
  // instances apart.
  static std::atomic<unsigned> counter{0};
  return "tolvecam" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

}  // namespace

// Owns the bus connection; session_path stays empty until CreateSession answers, so a failure
// before that closes only the connection.
struct PortalConnection {
  GDBusConnection* bus = nullptr;
  std::string session_path;

  // Closes the portal session first, waiting at most 2 seconds and ignoring errors, then the
  // connection itself.
  ~PortalConnection() {
    if (!bus) return;
    if (!session_path.empty()) {
      GVariant* r = g_dbus_connection_call_sync(
          bus, kPortalName, session_path.c_str(), "org.freedesktop.portal.Session", "Close",
          nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }

  // Example: unique name :1.42 and token t give /org/freedesktop/portal/desktop/request/1_42/t.
  // The path must be known before the call so that the Response subscription can be made first.
  std::string request_path(const std::string& token) const {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
      if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
  }

  // Reads one ScreenCast property through the Properties interface; a failure here is taken to
  // mean no portal answers, hence not_found.
  Result<VariantRef> property(const char* name) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kScreenCast, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kRequestSeconds * 1000, nullptr, &error);
    if (!r) return make_error(ErrorKind::not_found, no_portal_message(take_message(error)));
    GVariant* inner = nullptr;
    // The inner variant comes with its own reference, owned by the returned VariantRef once the
    // outer tuple is released.
    g_variant_get(r, "(v)", &inner);
    g_variant_unref(r);
    return VariantRef(inner);
  }

  // Calls a ScreenCast method that answers through its Request object's Response signal, and
  // waits for that answer. `args` is the call's tuple; its last member is the options builder's.
  Result<VariantRef> request(const char* method, const std::string& token, GVariant* args,
                             guint seconds) {
    struct Wait {
      bool done = false;
      // Starts at a value that is neither success nor refusal; it only matters once done is set.
      uint32_t code = 2;
      GVariant* results = nullptr;
    } wait;
    // Sinks the caller's floating reference, so args stays valid until it is unreffed after the
    // call.
    g_variant_ref_sink(args);
    GMainContext* ctx = g_main_context_new();
    // Pushed before subscribing, so the Response signal is dispatched into ctx, which only the
    // loop below runs.
    g_main_context_push_thread_default(ctx);
    const std::string path = request_path(token);
    // Subscribed before the call, so a Response sent right after the call returns is not missed.
    guint sub = g_dbus_connection_signal_subscribe(
        bus, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          // Only the first Response counts; results keeps the reference taken here.
          if (w->done) return;
          g_variant_get(params, "(u@a{sv})", &w->code, &w->results);
          w->done = true;
        },
        &wait, nullptr);
    GError* error = nullptr;
    GVariant* handle = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, kScreenCast, method, args, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, kRequestSeconds * 1000, nullptr, &error);
    g_variant_unref(args);
    // Set by the timer callback below; the loop ends on whichever comes first, the answer or the
    // timer.
    bool timed_out = false;
    if (handle) {
      g_variant_unref(handle);
      GSource* timer = g_timeout_source_new_seconds(seconds);
      g_source_set_callback(
          timer,
          [](gpointer p) {
            *static_cast<bool*>(p) = true;
            return G_SOURCE_REMOVE;
          },
          &timed_out, nullptr);
      g_source_attach(timer, ctx);
      while (!wait.done && !timed_out) g_main_context_iteration(ctx, TRUE);
      // The timer is destroyed whether or not it fired, so it cannot touch timed_out after this
      // frame ends.
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    // Unsubscribing and popping the context happen on every path, including a failed call.
    g_dbus_connection_signal_unsubscribe(bus, sub);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);

    if (!handle)
      return make_error(ErrorKind::failed_outside,
                        portal_failed_message(method, take_message(error)));
    // Example: Start waits up to 180 seconds; a dialog left open past that is closed here and
    // reported as busy.
    if (!wait.done) {
      // The request is still open at the portal (a dialog nobody answered): withdraw it.
      GVariant* r = g_dbus_connection_call_sync(
          bus, kPortalName, path.c_str(), "org.freedesktop.portal.Request", "Close", nullptr,
          nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) g_variant_unref(r);
      return make_error(ErrorKind::busy, portal_no_answer_message(method, seconds));
    }
    // Wrapped before the code checks, so the results are released on the error returns too.
    VariantRef results(wait.results);
    // Response code 0 is success, 1 a refusal, anything else a request the portal ended.
    if (wait.code == 1) return make_error(ErrorKind::invalid_input, portal_refused_message());
    if (wait.code != 0)
      return make_error(ErrorKind::failed_outside,
                        portal_failed_message(method, "the portal ended the request"));
    return results;
  }
};

// Defaulted here, where PortalConnection is a complete type, so the unique_ptr can delete it.
PortalSession::PortalSession() = default;
PortalSession::PortalSession(PortalSession&&) noexcept = default;
PortalSession& PortalSession::operator=(PortalSession&&) noexcept = default;
PortalSession::~PortalSession() = default;

Result<PortalSession> PortalSession::open(const std::string& restore_token) {
  PortalSession out;
  out.conn_ = std::make_unique<PortalConnection>();
  PortalConnection& c = *out.conn_;

  // A connection of its own: the portal ties the session to it, and closing it at the stop
  // ends the session even if the Close call is lost.
  GError* error = nullptr;
  // The address is resolved and connected by hand rather than sharing the process's bus
  // connection, so this connection belongs to the session alone.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address)
    return make_error(ErrorKind::not_found, no_session_bus_message(take_message(error)));
  c.bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!c.bus) return make_error(ErrorKind::not_found, no_session_bus_message(take_message(error)));
  // Without this, the connection closing on either side would end the process.
  g_dbus_connection_set_exit_on_close(c.bus, FALSE);

  // All three are read before any session is made, so a portal without monitor sharing fails with
  // nothing to close.
  auto version_v = TRY(c.property("version"));
  auto sources_v = TRY(c.property("AvailableSourceTypes"));
  auto cursors_v = TRY(c.property("AvailableCursorModes"));
  const uint32_t version = g_variant_get_uint32(version_v.v);
  const uint32_t sources = g_variant_get_uint32(sources_v.v);
  const uint32_t cursors = g_variant_get_uint32(cursors_v.v);
  if (!(sources & kSourceMonitor))
    return make_error(ErrorKind::not_found, portal_without_monitors_message());

  {
    // handle_token fixes the Request path ahead of the call; session_handle_token gets a fresh
    // token of its own.
    const std::string token = next_token();
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&opts, "{sv}", "session_handle_token",
                          g_variant_new_string(next_token().c_str()));
    auto r =
        TRY(c.request("CreateSession", token, g_variant_new("(a{sv})", &opts), kRequestSeconds));
    const gchar* handle = nullptr;
    // The handle is borrowed from r and copied into session_path before r is released at the end
    // of the block.
    if (!g_variant_lookup(r.v, "session_handle", "&s", &handle) || !handle)
      return make_error(ErrorKind::failed_outside,
                        portal_failed_message("CreateSession", "it named no session"));
    c.session_path = handle;
  }
  {
    const std::string token = next_token();
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&opts, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
    g_variant_builder_add(&opts, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    // An embedded cursor is preferred and hidden is the fallback; with neither mode offered no
    // cursor_mode is sent. cursor_embedded tells the caller which one it got.
    if (cursors & kCursorEmbedded) {
      g_variant_builder_add(&opts, "{sv}", "cursor_mode", g_variant_new_uint32(kCursorEmbedded));
      out.cursor_embedded = true;
    } else if (cursors & kCursorHidden) {
      g_variant_builder_add(&opts, "{sv}", "cursor_mode", g_variant_new_uint32(kCursorHidden));
    }
    // Persist mode and restore tokens are sent only from version 4 of the interface; with an empty
    // saved token, persistence is still asked for, with a fresh dialog.
    if (version >= 4) {
      g_variant_builder_add(&opts, "{sv}", "persist_mode",
                            g_variant_new_uint32(kPersistUntilRevoked));
      if (!restore_token.empty())
        g_variant_builder_add(&opts, "{sv}", "restore_token",
                              g_variant_new_string(restore_token.c_str()));
    }
    TRY(c.request("SelectSources", token, g_variant_new("(oa{sv})", c.session_path.c_str(), &opts),
                  kRequestSeconds));
  }
  {
    const std::string token = next_token();
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // The empty string is the parent window, none here; Start may show the desktop's dialog, so it
    // gets the longer wait.
    auto r =
        TRY(c.request("Start", token, g_variant_new("(osa{sv})", c.session_path.c_str(), "", &opts),
                      kDialogSeconds));
    const gchar* next = nullptr;
    // A token comes back when persistence was granted; with none, restore_token stays empty.
    if (g_variant_lookup(r.v, "restore_token", "&s", &next) && next) out.restore_token = next;
    GVariant* streams = g_variant_lookup_value(r.v, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    if (streams) {
      GVariantIter it;
      g_variant_iter_init(&it, streams);
      guint32 node = 0;
      GVariant* props = nullptr;
      // Each entry's props dictionary is a new reference, released per entry.
      while (g_variant_iter_next(&it, "(u@a{sv})", &node, &props)) {
        PortalStream s;
        s.node_id = node;
        gint32 a = 0, b = 0;
        if (g_variant_lookup(props, "position", "(ii)", &a, &b)) {
          s.x = a;
          s.y = b;
        }
        if (g_variant_lookup(props, "size", "(ii)", &a, &b)) {
          // Negative sizes are stored as 0 rather than wrapping to huge unsigned values.
          s.width = a > 0 ? static_cast<uint32_t>(a) : 0;
          s.height = b > 0 ? static_cast<uint32_t>(b) : 0;
        }
        g_variant_unref(props);
        out.streams.push_back(s);
      }
      g_variant_unref(streams);
    }
    // Zero streams counts as a failure even after a successful Start.
    if (out.streams.empty())
      return make_error(ErrorKind::failed_outside,
                        portal_failed_message("Start", "it shared no screen"));
  }
  {
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    GUnixFDList* fds = nullptr;
    // This call answers directly, with no Request object, and returns the socket in an fd list;
    // the (h) value is an index into that list.
    GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
        c.bus, kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", c.session_path.c_str(), &opts), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kRequestSeconds * 1000, nullptr, &fds, nullptr, &error);
    if (!r)
      return make_error(ErrorKind::failed_outside,
                        portal_failed_message("OpenPipeWireRemote", take_message(error)));
    gint32 index = -1;
    g_variant_get(r, "(h)", &index);
    g_variant_unref(r);
    // g_unix_fd_list_get returns a duplicate the caller owns, so the list can be released right
    // after.
    int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fds) g_object_unref(fds);
    // error is still null when the reply carried no list, hence the fallback text.
    if (fd < 0)
      return make_error(ErrorKind::failed_outside,
                        portal_failed_message("OpenPipeWireRemote",
                                              error ? take_message(error) : "it sent no socket"));
    out.pipewire_fd.reset(fd);
  }
  return out;
}

}  // namespace tcm
