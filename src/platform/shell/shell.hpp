#pragma once
// platform/shell/: run_shell opens the window; page_guard keeps the web view on the embedded
// page, bridge_script is the page's __TOLVECAM__ object whose calls come back through
// ShellHooks::invoke, and asset_server serves clips and thumbnails below the asset scope.
//
// The window shell: one GTK window with a web view showing the embedded page, page-to-native
// commands, native-to-page events, and the asset server for clips and thumbnails.
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/app_handle.hpp"
#include "util/result.hpp"

namespace tcm {

struct ShellConfig {
  std::string title = "Tolvecam";
  std::string label = "main";
  int width = 1240;
  int height = 820;
  int min_width = 960;
  int min_height = 640;
  std::string start_page = "index.html";
  std::string invoke_key;                    // checked on every invocation
  std::map<std::string, std::string> pages;  // "/index.html" -> bytes
  std::filesystem::path asset_scope;         // only files below it are served
  bool automation = false;                   // let WebKitWebDriver drive the window
};

// How the shell hands a command over: `respond` takes the answer as JSON text, or an error text.
using ShellResponder = std::function<void(Result<std::string>)>;

struct ShellHooks {
  // Runs once on the main thread after the window exists; an error ends the process.
  std::function<Status(const AppHandle&)> setup;
  // Answers false for a name it does not know; the shell then rejects the call itself.
  std::function<bool(const std::string& command, nlohmann::json args, ShellResponder respond)>
      invoke;
  // Runs on the main thread when the event loop has ended.
  std::function<void()> on_exit;
};

// Fills the shell's members of `app` (emit, monitors, focus_main_window), opens the window, runs
// the event loop until the window closes or SIGTERM/SIGINT arrives, then runs `on_exit` and ends
// the process with status 0. Plug-in members already set in `app` are kept.
[[noreturn]] void run_shell(ShellConfig config, ShellHooks hooks, AppHandle app);

// The script injected into the page at document start: the global `__TOLVECAM__` object.
std::string bridge_script(const std::string& invoke_key, const std::string& asset_base);
// What the bridge sends once it is in a new document; events wait for it.
inline constexpr const char* kBridgeHello = "__bridge_hello__";

// The page's content security rules for an asset server at `asset_origin`.
std::string content_security_policy(const std::string& asset_origin);

}  // namespace tcm
