/*
 * Runs the GTK window that hosts the embedded page and carries calls and events between the page
 * and native code. run_shell initialises GTK, creates the single Shell (also kept in g_shell for
 * callbacks that get no user data), starts the asset server, derives the CSP and fills the
 * AppHandle, then queues on_ready so that the window is built and the setup hook runs once the
 * main loop is going. Page calls arrive in on_invoke, which checks the origin, nesting, invoke key
 * and command before handing them to hooks.invoke; a shared PendingReply lets the answer come
 * later and be returned on the main thread. Events from emit_to_page are held as scripts until the
 * current document's bridge sends the hello command, and every new load clears bridge_up again.
 */
#include "platform/shell/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/shell/asset_server.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/page_guard.hpp"
#include "util/json_depth.hpp"
#include "util/random.hpp"

namespace tcm {

namespace {

// One instance per process; it is never deleted, because the process leaves through _Exit.
struct Shell {
  ShellConfig config;
  ShellHooks hooks;
  AppHandle app;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  AssetServer* assets = nullptr;
  std::string csp;
  // Events sent before the current document's bridge said hello; they would otherwise be run
  // in no document or in the one being replaced, and lost.
  bool bridge_up = false;
  std::vector<std::string> held_events;
};

// While the bridge is down, events beyond the first 256 are dropped rather than queued.
constexpr size_t kMaxHeldEvents = 256;

// Lets emit_to_page and focus_window, which the AppHandle calls without user data, reach the
// shell; they check it and its view for null on the main thread.
Shell* g_shell = nullptr;

// ---- page files ----

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  // The request path has a leading slash, as do the pages map's keys: with start_page
  // "index.html", both "" and "/" become "/index.html".
  if (path.empty() || path == "/") path = "/" + shell->config.start_page;
  auto it = shell->config.pages.find(path);
  if (it == shell->config.pages.end()) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  std::string body = it->second;
  // Any extension not listed below is served as application/octet-stream.
  const char* type = "application/octet-stream";
  if (path.ends_with(".html")) {
    type = "text/html";
    const std::string marker = "__TOLVECAM_CSP__";
    // Only the first marker in an HTML page is replaced, with the same policy text that also goes
    // out as the response header.
    if (auto at = body.find(marker); at != std::string::npos)
      body.replace(at, marker.size(), shell->csp);
  } else if (path.ends_with(".js")) {
    type = "text/javascript";
  } else if (path.ends_with(".css")) {
    type = "text/css";
  } else if (path.ends_with(".svg")) {
    type = "image/svg+xml";
  } else if (path.ends_with(".png")) {
    type = "image/png";
  }
  // g_bytes_new copies the body, so the stream stays valid after the local string is gone.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Security-Policy", shell->csp.c_str());
  soup_message_headers_replace(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- commands ----

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void send_reply(std::shared_ptr<PendingReply> pending, const std::string& envelope) {
  post_to_main([pending, envelope] {
    JSCValue* v = jsc_value_new_string(pending->context, envelope.c_str());
    webkit_script_message_reply_return_value(pending->reply, v);
    g_object_unref(v);
  });
}

// Takes its own references so the reply outlives this signal emission. The deleter posts the
// release to the main thread, so the last copy of the shared_ptr may be dropped on any thread.
std::shared_ptr<PendingReply> keep_reply(WebKitScriptMessageReply* reply, JSCValue* message) {
  auto* p = new PendingReply{webkit_script_message_reply_ref(reply),
                             JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  return std::shared_ptr<PendingReply>(p, [](PendingReply* q) {
    // Released on the main thread, where WebKit objects live.
    post_to_main([q] {
      webkit_script_message_reply_unref(q->reply);
      g_object_unref(q->context);
      delete q;
    });
  });
}

std::string error_envelope(const std::string& text) {
  // The result has the form {"error":"..."}. The replace handler substitutes invalid UTF-8 instead
  // of throwing, so a command name with broken bytes still gets an answer.
  return nlohmann::json{{"error", text}}.dump(-1, ' ', false,
                                              nlohmann::json::error_handler_t::replace);
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                   gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // Taken first so that every branch below can answer the call.
  auto pending = keep_reply(reply, message);
  if (!view_shows_page(shell->view)) {
    send_reply(pending, error_envelope("invocation from outside the page"));
    return TRUE;
  }
  // A null result parses as the empty text, which is discarded and answered as invalid Unicode
  // below.
  char* raw = jsc_value_to_string(message);
  // The envelope around the arguments is one level more.
  if (raw && json_nesting_exceeds(raw, kMaxJsonDepth + 1)) {
    g_free(raw);
    send_reply(pending, error_envelope("arguments nested too deeply"));
    return TRUE;
  }
  // With exceptions off, a parse failure yields a discarded value instead of throwing.
  nlohmann::json msg = nlohmann::json::parse(raw ? raw : "", nullptr, false);
  g_free(raw);
  if (msg.is_discarded()) {
    // The bridge sends JSON.stringify's output, which fails to parse only for a text holding a
    // lone UTF-16 surrogate: the arguments are at fault, not the key.
    send_reply(pending, error_envelope("invalid invocation: a text in it is not valid Unicode"));
    return TRUE;
  }
  if (!msg.is_object() || !msg.contains("key") || !msg["key"].is_string() ||
      msg["key"].get<std::string>() != shell->config.invoke_key) {
    send_reply(pending, error_envelope("invalid invoke key"));
    return TRUE;
  }
  if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
    send_reply(pending, error_envelope("invalid invocation"));
    return TRUE;
  }
  std::string cmd = msg["cmd"].get<std::string>();
  // A hello that carries args is not taken as one and goes on to the hook. bridge_up is set before
  // the held scripts run, and they run in the order they were queued.
  if (cmd == kBridgeHello && !msg.contains("args")) {
    shell->bridge_up = true;
    for (const std::string& script : shell->held_events)
      webkit_web_view_evaluate_javascript(shell->view, script.c_str(), -1, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    shell->held_events.clear();
    send_reply(pending, "{\"ok\":null}");
    return TRUE;
  }
  // A missing args becomes an empty object, so the hook always receives a JSON value.
  nlohmann::json args = msg.contains("args") ? msg["args"] : nlohmann::json::object();
  ShellResponder respond = [pending](Result<std::string> answer) {
    // The answer is inserted as raw JSON text: "[1,2]" becomes {"ok":[1,2]}, so the hook must hand
    // over valid JSON.
    send_reply(pending, answer ? "{\"ok\":" + *answer + "}" : error_envelope(answer.error()));
  };
  // A missing hook counts as not handled, so it is answered the same way as an unknown name.
  bool handled = shell->hooks.invoke && shell->hooks.invoke(cmd, std::move(args), respond);
  if (!handled) send_reply(pending, error_envelope("command " + cmd + " not found"));
  return TRUE;
}

// ---- events ----

void emit_to_page(const std::string& event, const nlohmann::json& payload) {
  // Example: event "x" with payload {"a":1} gives window.__TOLVECAM_DELIVER__ &&
  // window.__TOLVECAM_DELIVER__("x", {"a":1}); a document without the deliverer just evaluates to
  // false.
  std::string script =
      "window.__TOLVECAM_DELIVER__ && window.__TOLVECAM_DELIVER__(" + nlohmann::json(event).dump() +
      ", " + payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
  post_to_main([script] {
    // After the window is destroyed, the view is null and the event is dropped.
    if (!g_shell || !g_shell->view) return;
    if (!g_shell->bridge_up) {
      if (g_shell->held_events.size() < kMaxHeldEvents) g_shell->held_events.push_back(script);
      return;
    }
    webkit_web_view_evaluate_javascript(g_shell->view, script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

std::vector<MonitorInfo> shell_monitors() {
  std::vector<MonitorInfo> out;
  // The sync call blocks until the lambda has run on the main thread, which is why capturing `out`
  // by reference is sound.
  run_on_main_sync([&] {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      int scale = gdk_monitor_get_scale_factor(m);
      const char* model = gdk_monitor_get_model(m);
      // GDK's geometry is in logical pixels; multiplying by the scale factor gives device pixels.
      // A 1920x1080 monitor at scale 2 reports 3840x2160, with x and y doubled as well.
      out.push_back(MonitorInfo{model ? model : "", r.x * scale, r.y * scale,
                                static_cast<uint32_t>(r.width * scale),
                                static_cast<uint32_t>(r.height * scale)});
    }
  });
  return out;
}

void focus_window() {
  post_to_main([] {
    if (!g_shell || !g_shell->window) return;
    // Deiconifying first brings back a minimised window, which present alone may not do.
    gtk_window_deiconify(GTK_WINDOW(g_shell->window));
    gtk_window_present(GTK_WINDOW(g_shell->window));
  });
}

// ---- automation (WebKitWebDriver) ----

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  // The automation session drives the one existing view instead of getting a new one.
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tolvecam");
  webkit_application_info_set_version(info, 0, 2, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // Destroying the window runs its destroy handler, which clears the pointers and ends the main
  // loop.
  if (shell->window) gtk_widget_destroy(shell->window);
}

// ---- window ----

void build_window(Shell* shell) {
  // A context of its own, so the scheme handler and the automation flag apply only to this view.
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page, shell, nullptr);
  // Marks the scheme as secure, so the page is treated like an https origin.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kPageScheme);
  if (shell->config.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), shell);
  }

  WebKitUserContentManager* content =
      page_content(bridge_script(shell->config.invoke_key, asset_base_url(shell->assets)),
                   G_CALLBACK(on_invoke), shell);

  shell->view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
      "is-controlled-by-automation", shell->config.automation ? TRUE : FALSE, nullptr));
  g_signal_connect(shell->view, "close", G_CALLBACK(on_view_close), shell);
  guard_page_navigation(shell->view, [shell](const std::string& url) {
    if (shell->app.open) shell->app.open(url);
  });
  // A new document has no bridge until its script says hello.
  g_signal_connect(shell->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                     // From the start of any load, events are held until the new document's bridge
                     // says hello.
                     if (event == WEBKIT_LOAD_STARTED) static_cast<Shell*>(d)->bridge_up = false;
                   }),
                   shell);

  shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(shell->window, shell->config.label.c_str());
  gtk_window_set_title(GTK_WINDOW(shell->window), shell->config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(shell->window), shell->config.width, shell->config.height);
  GdkGeometry hints{};
  hints.min_width = shell->config.min_width;
  hints.min_height = shell->config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(shell->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (auto logo = shell->config.pages.find("/logo.svg"); logo != shell->config.pages.end()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // The logo is optional: if it fails to decode, the loader is still closed before unref and the
    // window keeps the default icon.
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(logo->second.data()),
                                logo->second.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
        gtk_window_set_icon(GTK_WINDOW(shell->window), icon);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
  g_signal_connect(shell->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     // Clearing window and view makes view_shows_page, emit_to_page and
                     // focus_window see null afterwards. gtk_main_quit is called only while a loop
                     // is running, because the destroy after gtk_main returns also lands here.
                     auto* s = static_cast<Shell*>(d);
                     s->window = nullptr;
                     s->view = nullptr;
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   shell);
  gtk_widget_show_all(shell->window);
  std::string uri = std::string(kPageScheme) + "://" + kPageHost + "/" + shell->config.start_page;
  webkit_web_view_load_uri(shell->view, uri.c_str());
  // The view was constructed with both objects, so only these local references are dropped here.
  g_object_unref(content);
  g_object_unref(context);
}

// Runs once from the high-priority idle. A failing setup hook ends the process with status 1
// through _Exit, skipping destructors.
gboolean on_ready(gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  build_window(shell);
  if (shell->hooks.setup) {
    Status st = shell->hooks.setup(shell->app);
    if (!st) {
      std::fprintf(stderr, "error while running the setup hook: %s\n", st.error().c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  return G_SOURCE_REMOVE;
}

gboolean on_quit_signal(gpointer) {
  gtk_main_quit();
  // CONTINUE keeps the signal source installed, so a repeated signal calls gtk_main_quit again.
  return G_SOURCE_CONTINUE;
}

// Which display could not be opened, in the user's words.
std::string display_failure() {
  const char* name = gdk_get_display_arg_name();
  // The --display argument wins; otherwise the DISPLAY variable names the display.
  if (!name || !*name) name = std::getenv("DISPLAY");
  if (!name || !*name)
    return "no X display to open: DISPLAY is not set (start Tolvecam inside a desktop session)";
  return std::string("cannot open the X display \"") + name +
         "\" (is the X server running, and may this user connect to it?)";
}

}  // namespace

void run_shell(ShellConfig config, ShellHooks hooks, AppHandle app) {
  // gtk_init_check fails when no display can be opened; the message names the display that was
  // tried.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while building Tolvecam: %s\n", display_failure().c_str());
    std::exit(1);
  }
  auto* shell = new Shell{};
  g_shell = shell;
  shell->config = std::move(config);
  shell->hooks = std::move(hooks);
  // The 16-byte random token is handed to the asset server; without it, the process exits with
  // status 1.
  auto token = random_hex(16);
  if (!token) {
    std::fprintf(stderr, "tolvecam: the random source failed: %s\n", token.error().c_str());
    std::exit(1);
  }
  shell->assets = start_asset_server(shell->config.asset_scope, *token);
  if (!shell->assets) {
    std::fprintf(stderr, "tolvecam: cannot start the asset server on 127.0.0.1\n");
    std::exit(1);
  }
  // The policy is built from the asset server's origin, so the page may load clips and thumbnails
  // from it.
  shell->csp = content_security_policy(asset_origin(shell->assets));

  app.emit = emit_to_page;
  app.monitors = shell_monitors;
  app.focus_main_window = focus_window;
  shell->app = std::move(app);

  g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
  g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
  // The high priority makes the window appear as soon as the loop starts, ahead of ordinary idle
  // work.
  g_idle_add_full(G_PRIORITY_HIGH, on_ready, shell, nullptr);
  gtk_main();

  if (shell->window) {
    // The window still exists when the loop ended through a signal.
    gtk_widget_destroy(shell->window);
  }
  if (shell->hooks.on_exit) shell->hooks.on_exit();
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads of the runtime and the watchdog are still running: leave without destructors.
  std::_Exit(0);
}

}  // namespace tcm
