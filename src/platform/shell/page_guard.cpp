/*
 * Keeps one WebKit view on the embedded page's origin and builds the user content that gives that
 * origin its bridge. is_page_uri is the one origin test, used both by view_shows_page and by the
 * navigation policy. page_content injects the bridge script only into top frames of that origin
 * and routes the "tolvecam" message handler to the caller's callback. guard_page_navigation
 * attaches on_decide_policy to the view's "decide-policy" signal, together with a heap Guard that
 * carries the browser callback for as long as that connection lasts.
 */
#include "platform/shell/page_guard.hpp"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "util/files.hpp"
#include "util/text.hpp"
#include "util/trace.hpp"

namespace tcm {

namespace {

// Owned by the decide-policy connection: the destroy notifier given to g_signal_connect_data
// deletes it when the handler is disconnected or the view goes away.
struct Guard {
  std::function<void(const std::string&)> open_in_browser;
};

// True only for an http or https URI; a null or unparsable text gives false, so nothing is handed
// to the browser for it.
bool is_web_uri(const char* uri) {
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (!parsed) return false;
  std::string_view scheme = g_uri_get_scheme(parsed);
  bool web = scheme == "https" || scheme == "http";
  g_uri_unref(parsed);
  return web;
}

// With TCM_DEBUG set, a refused navigation leaves a line on standard error.
void report_refused(const char* uri) {
  if (!debug_tracing()) return;
  std::string text = uri ? uri : "";
  // The cut counts bytes: a 500-byte URI prints as its first 200 bytes followed by "...", which
  // keeps each refusal to one bounded line.
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  std::fprintf(stderr, "[window] refused navigation to %s\n", lossy_utf8(text).c_str());
  std::fflush(stderr);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // FALSE leaves response and other decisions to WebKit's default handling; only navigations and
  // new windows are judged here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A new-window request is refused even for the page's own origin, so the page always stays in
  // this one view.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Only a click on a link leaves for the browser; a script or a drop that points the view
  // elsewhere is simply refused.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action) && is_web_uri(uri)) {
    auto* guard = static_cast<Guard*>(data);
    // The callback may be empty; either way, the view itself does not follow the link.
    if (guard->open_in_browser) guard->open_in_browser(uri);
  }
  report_refused(uri);
  // Returning TRUE after ignore tells WebKit the decision has been taken.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

bool is_page_uri(const char* uri) {
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed);
  bool ours = std::strcmp(g_uri_get_scheme(parsed), kPageScheme) == 0 && host &&
              std::strcmp(host, kPageHost) == 0 && g_uri_get_port(parsed) == -1 &&
              g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return ours;
}

WebKitUserContentManager* page_content(const std::string& bridge_script, GCallback on_message,
                                       gpointer data) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tolvecam",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tolvecam", on_message, data);
  const std::string pattern = std::string(kPageScheme) + "://" + kPageHost + "/*";
  const char* const allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return content;
}

bool view_shows_page(WebKitWebView* view) {
  return view && is_page_uri(webkit_web_view_get_uri(view));
}

void guard_page_navigation(WebKitWebView* view,
                           std::function<void(const std::string& url)> open_in_browser) {
  // One Guard per call; calling again on the same view adds a second handler with its own Guard.
  auto* guard = new Guard{std::move(open_in_browser)};
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide_policy), guard,
      +[](gpointer d, GClosure*) { delete static_cast<Guard*>(d); }, GConnectFlags{});
}

}  // namespace tcm
