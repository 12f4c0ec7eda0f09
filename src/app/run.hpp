#pragma once
#include <map>
#include <string>
#include <vector>

#include "auth/auth_config.hpp"
#include "util/result.hpp"

namespace tcm {

// What the program is built from: its configuration and the page files stored inside it.
struct AppContext {
  std::string product_name = "Tolvecam";
  std::string version = TOLVECAM_VERSION;
  std::string description = "Tolvecam: clip your best plays";
  std::string identifier = TOLVECAM_BUNDLE_ID;
  std::map<std::string, std::string> pages;  // "/index.html" -> bytes
};

// Reads the embedded page files.
Result<AppContext> make_context();

// Assembles the shell and hands the main thread to its event loop. Never returns.
// `args` are the program's arguments; "--automation" lets WebKitWebDriver drive the window.
// `server` is the account server this build signs in against.
[[noreturn]] void run(const std::vector<std::string>& args, const AccountServer& server);

}  // namespace tcm
