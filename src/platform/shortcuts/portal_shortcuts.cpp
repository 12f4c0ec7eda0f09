#include "platform/shortcuts/portal_shortcuts.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "platform/session_bus.hpp"
#include "platform/shortcuts/accelerator.hpp"
#include "platform/shortcuts/global_shortcuts.hpp"

namespace tcm {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsIface = "org.freedesktop.portal.GlobalShortcuts";
// Binding may put a dialog in front of the user, who takes the time it takes to read it; the
// hotkeys are registered while the caller waits, so the wait has an end.
constexpr int kAnswerLimitMs = 60'000;
constexpr int kCallLimitMs = 10'000;

struct Portal {
  std::mutex m;
  GDBusConnection* bus = nullptr;
  std::string session;  // the open session's handle; empty when none is open
  std::map<std::string, ShortcutHandler> handlers;  // by shortcut id, for the open session
  std::set<std::string> held;  // ids whose press has come and whose release has not
  guint activated = 0;
  guint deactivated = 0;
};

Portal& portal() {
  static Portal p;
  return p;
}

// One binding at a time: a rebind closes the session another one may still be opening.
std::mutex& bind_lock() {
  static std::mutex m;
  return m;
}

void on_shortcut_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* signal, GVariant* params, gpointer) {
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
  g_variant_get(params, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
  bool pressed = g_strcmp0(signal, "Activated") == 0;
  ShortcutHandler handler;
  {
    auto& p = portal();
    std::lock_guard lk(p.m);
    if (p.session != session) return;  // a session closed already
    auto it = p.handlers.find(id);
    if (it == p.handlers.end()) return;
    // A desktop that repeats a held key sends Activated again: one press is one press.
    if (pressed ? !p.held.insert(id).second : p.held.erase(id) == 0) return;
    handler = it->second;
  }
  handler(pressed);
}

std::string token() {
  static std::atomic<unsigned> counter{0};
  return "tolvecam_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// Where the portal puts the Request object of a call made with `handle_token`.
std::string request_path(GDBusConnection* bus, const std::string& handle_token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + handle_token;
}

struct Response {
  bool done = false;
  bool timed_out = false;
  guint32 code = 2;
  GVariant* results = nullptr;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* params, gpointer data) {
  auto* r = static_cast<Response*>(data);
  if (r->done || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  g_variant_get(params, "(u@a{sv})", &r->code, &r->results);
  r->done = true;
}

struct Answer {
  std::optional<std::string> failure;
  GVariant* results = nullptr;  // owned by the caller when set
};

// Calls a portal method whose outcome comes later as the Response signal of a Request object,
// and waits for it on a private main context, so it works from any thread, the main one too.
Answer call_with_request(GDBusConnection* bus, const char* method, GVariant* args,
                         const std::string& handle_token) {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  Response response;
  std::string path = request_path(bus, handle_token);
  // Subscribed before the call: the answer may come right behind the reply.
  guint sub = g_dbus_connection_signal_subscribe(
      bus, nullptr, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, &response, nullptr);
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, kShortcutsIface, method, args, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &err);
  Answer answer;
  if (!reply) {
    answer.failure = std::string("the desktop portal refused the call: ") +
                     (err && err->message ? err->message : "no reason given");
    g_clear_error(&err);
  } else {
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // A portal older than handle tokens names the request itself.
    if (path != handle) {
      g_dbus_connection_signal_unsubscribe(bus, sub);
      path = handle;
      sub = g_dbus_connection_signal_subscribe(
          bus, nullptr, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, on_response, &response, nullptr);
    }
    g_variant_unref(reply);
    GSource* limit = g_timeout_source_new(kAnswerLimitMs);
    g_source_set_callback(
        limit,
        [](gpointer data) -> gboolean {
          static_cast<Response*>(data)->timed_out = true;
          return G_SOURCE_REMOVE;
        },
        &response, nullptr);
    g_source_attach(limit, ctx);
    while (!response.done && !response.timed_out) g_main_context_iteration(ctx, TRUE);
    g_source_destroy(limit);
    g_source_unref(limit);
    if (!response.done) {
      answer.failure = "the desktop portal did not answer";
      g_dbus_connection_call(bus, kPortalName, path.c_str(), "org.freedesktop.portal.Request",
                             "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                             nullptr, nullptr);
    } else if (response.code == 1) {
      answer.failure = "the desktop's dialog was cancelled";
    } else if (response.code != 0) {
      answer.failure = "the desktop portal refused the shortcuts";
    }
  }
  g_dbus_connection_signal_unsubscribe(bus, sub);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  if (!answer.failure) answer.results = response.results;
  else if (response.results) g_variant_unref(response.results);
  return answer;
}

void close_session_locked(Portal& p) {
  if (p.session.empty() || !p.bus) return;
  // Messages to the portal keep their order, so a new session never meets the old one's shortcuts.
  g_dbus_connection_call(p.bus, kPortalName, p.session.c_str(), "org.freedesktop.portal.Session",
                         "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
  p.session.clear();
  p.handlers.clear();
  p.held.clear();
}

// A new session's handle, or why there is none.
Result<std::string> create_session(GDBusConnection* bus) {
  std::string request_token = token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token",
                        g_variant_new_string(request_token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(token().c_str()));
  Answer answer =
      call_with_request(bus, "CreateSession", g_variant_new("(a{sv})", &options), request_token);
  if (answer.failure) return make_error(ErrorKind::failed_outside, *answer.failure);
  std::string handle;
  // Named as a string by the portal's documentation; some portals send an object path.
  if (GVariant* v = g_variant_lookup_value(answer.results, "session_handle", nullptr)) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
      handle = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
  }
  g_variant_unref(answer.results);
  if (handle.empty() || !g_variant_is_object_path(handle.c_str()))
    return make_error(ErrorKind::failed_outside, "the desktop portal opened no session");
  return handle;
}

// The ids the portal says it bound; none when it does not list them.
std::optional<std::set<std::string>> bound_ids(GVariant* results) {
  GVariant* list = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (!list) return std::nullopt;
  std::set<std::string> ids;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* id = nullptr;
  while (g_variant_iter_loop(&iter, "(&s@a{sv})", &id, nullptr)) ids.insert(id);
  g_variant_unref(list);
  return ids;
}

}  // namespace

bool connect_shortcuts_portal() {
  auto& p = portal();
  std::lock_guard lk(p.m);
  close_session_locked(p);
  if (p.bus) {
    for (guint sub : {p.activated, p.deactivated})
      if (sub) g_dbus_connection_signal_unsubscribe(p.bus, sub);
    p.activated = p.deactivated = 0;
    g_dbus_connection_close_sync(p.bus, nullptr, nullptr);
    g_clear_object(&p.bus);
  }
  p.bus = own_session_bus_connection();
  if (!p.bus) return false;
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      p.bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kShortcutsIface, "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &err);
  g_clear_error(&err);
  guint32 version = 0;
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  if (version < 1) return false;
  {
    for (auto* signal : {"Activated", "Deactivated"}) {
      guint id = g_dbus_connection_signal_subscribe(p.bus, nullptr, kShortcutsIface, signal,
                                                    kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                    on_shortcut_signal, nullptr, nullptr);
      (g_strcmp0(signal, "Activated") == 0 ? p.activated : p.deactivated) = id;
    }
  }
  return true;
}

void unbind_portal_shortcuts() {
  auto& p = portal();
  std::lock_guard lk(p.m);
  close_session_locked(p);
}

std::vector<std::optional<std::string>> bind_portal_shortcuts(
    std::vector<ShortcutRequest> requests) {
  std::lock_guard binding(bind_lock());
  std::vector<std::optional<std::string>> outcomes(requests.size());
  GDBusConnection* bus = nullptr;
  {
    auto& p = portal();
    std::lock_guard lk(p.m);
    close_session_locked(p);
    if (p.bus) bus = G_DBUS_CONNECTION(g_object_ref(p.bus));
  }
  if (!bus) {
    for (auto& o : outcomes) o = "no session bus";
    return outcomes;
  }

  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  size_t asked = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    auto acc = parse_accelerator(requests[i].accelerator);
    if (!acc) {
      outcomes[i] = acc.error();
      continue;
    }
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description",
                          g_variant_new_string(requests[i].description.c_str()));
    g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                          g_variant_new_string(portal_trigger(*acc).c_str()));
    g_variant_builder_add(&shortcuts, "(sa{sv})", requests[i].id.c_str(), &props);
    ++asked;
  }
  if (asked == 0) {
    g_variant_builder_clear(&shortcuts);
    g_object_unref(bus);
    return outcomes;
  }

  auto session = create_session(bus);
  if (!session) {
    g_variant_builder_clear(&shortcuts);
    g_object_unref(bus);
    for (auto& o : outcomes)
      if (!o) o = session.error();
    return outcomes;
  }
  // The handlers are in place before the binding: a press may come right behind its answer.
  {
    auto& p = portal();
    std::lock_guard lk(p.m);
    p.session = *session;
    for (size_t i = 0; i < requests.size(); ++i)
      if (!outcomes[i]) p.handlers[requests[i].id] = requests[i].handler;
  }
  std::string request_token = token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token",
                        g_variant_new_string(request_token.c_str()));
  Answer answer = call_with_request(
      bus, "BindShortcuts",
      g_variant_new("(oa(sa{sv})sa{sv})", session->c_str(), &shortcuts, "", &options),
      request_token);
  g_object_unref(bus);

  std::optional<std::set<std::string>> bound;
  if (!answer.failure) {
    bound = bound_ids(answer.results);
    g_variant_unref(answer.results);
  }
  auto& p = portal();
  std::lock_guard lk(p.m);
  for (size_t i = 0; i < requests.size(); ++i) {
    if (outcomes[i]) continue;
    if (answer.failure) outcomes[i] = answer.failure;
    else if (bound && !bound->count(requests[i].id)) outcomes[i] = "the desktop did not bind it";
    if (outcomes[i]) p.handlers.erase(requests[i].id);
  }
  if (answer.failure) close_session_locked(p);
  return outcomes;
}

}  // namespace tcm
