/*
 * Checks that the main view's user content exposes the bridge object and the message handler's
 * "page" verdict only to documents served through the page scheme. The fixture's SetUp builds a
 * web view whose context serves one fixed document for that scheme and whose content manager comes
 * from page_content with on_message as the handler. The test then drives the view from the test
 * thread: load navigates and waits for the load to finish, and run evaluates a script and returns
 * its result as text. Both of these use spin_until to pump the GLib main loop. on_message appends
 * to messages whether the view showed the page when each message arrived.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>

#include "platform/shell/page_guard.hpp"
#include "platform/shell/shell.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;

// The main view's user content in a real web view that, unlike the window, is let go anywhere:
// what a document of another origin would get if a navigation ever slipped through.
class PageContentTest : public ::testing::Test {
 protected:
  test::XServer x{false};
  WebKitWebView* view = nullptr;
  std::vector<std::string> messages;  // the view's address when each message arrived

  // Answers every request on the scheme with the same document, whatever the path. The byte count
  // drops the array's terminating NUL, and the static array outlives the stream, so no destroy
  // function is given.
  static void serve(WebKitURISchemeRequest* request, gpointer) {
    static const char page[] = "<!doctype html><title>page</title><p>the page</p>";
    GInputStream* body = g_memory_input_stream_new_from_data(page, sizeof page - 1, nullptr);
    webkit_uri_scheme_request_finish(request, body, sizeof page - 1, "text/html");
    g_object_unref(body);
  }

  // Records the sender by asking view_shows_page about the view's current address, then answers
  // with the string "{}" made in the message's own JavaScript context. Returning TRUE tells WebKit
  // that the reply is handled here.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<PageContentTest*>(data);
    self->messages.push_back(view_shows_page(self->view) ? "page" : "elsewhere");
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(message), "{}");
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    return TRUE;
  }

  void SetUp() override {
    // Without a usable display GTK cannot start, so the fixture stops here instead of crashing
    // later in WebKit.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, kPageScheme, serve, nullptr, nullptr);
    // The test looks only at whether the bridge object appears, never at what these two arguments
    // lead to.
    WebKitUserContentManager* content =
        page_content(bridge_script("0123456789abcdef0123456789abcdef", "http://127.0.0.1:9/t"),
                     G_CALLBACK(on_message), this);
    // Both properties are construct-only in WebKitGTK, so they must be passed to g_object_new.
    // Setting them afterwards is not possible.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, nullptr));
    // Sinks the floating reference so that the view is owned here and TearDown's single unref
    // frees it.
    g_object_ref_sink(view);
    // The view now holds its own references to the content manager and the context, so the local
    // ones are dropped.
    g_object_unref(content);
    g_object_unref(context);
  }
  void TearDown() override {
    if (view) g_object_unref(view);
  }

  // Spins the main loop until `done` or the ceiling.
  bool spin_until(const std::function<bool()>& done) {
    // A 30-second ceiling keeps a stuck load or script from hanging the test run.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < until)
      g_main_context_iteration(nullptr, TRUE);
    // Checks again after the loop, so a timeout returns false even if the loop ended on the
    // deadline.
    return done();
  }

  // The handler is connected before the load starts so that the finish cannot be missed. It is
  // disconnected afterwards because it writes through the address of a local.
  void load(const std::string& uri) {
    bool finished = false;
    gulong id = g_signal_connect(view, "load-changed",
                                 G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                                   if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                                 }),
                                 &finished);
    webkit_web_view_load_uri(view, uri.c_str());
    EXPECT_TRUE(spin_until([&] { return finished; })) << uri;
    g_signal_handler_disconnect(view, id);
  }

  std::string run(const std::string& script) {
    std::string out = "<none>";
    bool done = false;
    struct Ctx {
      std::string* out;
      bool* done;
    } ctx{&out, &done};
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* v, GAsyncResult* r, gpointer d) {
          auto* c = static_cast<Ctx*>(d);
          if (JSCValue* value =
                  webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(v), r, nullptr)) {
            char* s = jsc_value_to_string(value);
            *c->out = s;
            g_free(s);
            g_object_unref(value);
          }
          *c->done = true;
        },
        &ctx);
    spin_until([&] { return done; });
    return out;
  }
};

// The page is loaded again last to show that the bridge returns after foreign documents.
TEST_F(PageContentTest, OnlyThePagesOriginGetsTheBridge) {
  fs::path dir = test::make_temp_dir("tcm-page");
  test::write_file(dir / "other.html", "<!doctype html><p>other</p>");
  struct Case {
    std::string uri;
    const char* bridge;  // typeof window.__TOLVECAM__
    const char* sender;  // what the handler saw a message come from
  };
  const Case cases[] = {
      {"tolvecam://localhost/index.html", "object", "page"},
      {"data:text/html,<p>data</p>", "undefined", "elsewhere"},
      {"file://" + (dir / "other.html").string(), "undefined", "elsewhere"},
      {"tolvecam://localhost/index.html", "object", "page"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.uri);
    // Each case judges only the messages that arrive after its own load.
    messages.clear();
    load(k.uri);
    EXPECT_EQ(run("typeof window.__TOLVECAM__"), k.bridge);
    // The bridge says hello by itself; a foreign document can still post to the handler.
    run("window.webkit.messageHandlers.tolvecam.postMessage('{}'); 'sent'");
    // Only the newest message is checked, because on the page the bridge has usually posted its
    // own hello before this one.
    ASSERT_TRUE(spin_until([&] { return !messages.empty() && messages.back() == k.sender; }))
        << (messages.empty() ? "no message" : messages.back());
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tcm
