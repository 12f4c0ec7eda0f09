#pragma once
// The window shows only the embedded page: the bridge goes into documents of the page's own
// origin, the main view never navigates away from it, and a drop never replaces it.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace tcm {

// Where the page is served from; its documents, and only they, get the bridge.
inline constexpr const char* kPageScheme = "tolvecam";
inline constexpr const char* kPageHost = "localhost";

// Whether `uri` belongs to the page's origin (scheme, host, no port or user).
bool is_page_uri(const char* uri);

// The main view's user content: `bridge_script` goes into documents of the page's origin only,
// and messages to the handler "tolvecam" reach `on_message` (the signal
// "script-message-with-reply-received"). Documents of any other origin have no bridge.
WebKitUserContentManager* page_content(const std::string& bridge_script, GCallback on_message,
                                       gpointer data);

// Whether `view` shows the page; a message from any other document is refused.
bool view_shows_page(WebKitWebView* view);

// Refuses every navigation of `view` that leaves the page's origin, and every new window; a
// link to the web that the user clicked goes to `open_in_browser` instead. With TCM_DEBUG set,
// each refusal is written to standard error as "[window] refused navigation to {}".
void guard_page_navigation(WebKitWebView* view,
                           std::function<void(const std::string& url)> open_in_browser);

}  // namespace tcm
