#pragma once
// The real executable in its real window, driven through WebKitWebDriver as a user would.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/servers.hpp"

namespace httplib {
class Client;
}

namespace tcm::test {

class AppDriver {
 public:
  struct Options {
    std::filesystem::path home;                       // the app's HOME
    std::map<std::string, std::string> env;           // added to the app's environment
    std::filesystem::path stdout_file = "/dev/null";  // empty: started with standard output closed
    std::filesystem::path exe = TOLVECAM_EXE;         // the program under test
    // A session bus of the driver's own; false: the one of the environment (a desktop's, whose
    // portal the program must reach).
    bool own_bus = true;
    std::string session_bus = "";  // the app's session bus address; empty: the driver's
  };
  // Starts WebKitWebDriver (under its own session bus) and a session running the app. DISPLAY
  // must name a running X server.
  explicit AppDriver(Options opts);
  ~AppDriver();

  // Runs `body` as an async script; it ends by calling done(value). Answers the value.
  nlohmann::json execute_async(const std::string& body,
                               const nlohmann::json& args = nlohmann::json::array());
  // Invokes a command through the page's bridge: {"ok": value} or {"error": text}.
  nlohmann::json invoke(const std::string& command,
                        const nlohmann::json& args = nlohmann::json::object());
  // Waits until the page's bridge answers.
  void wait_ready(std::chrono::seconds timeout = std::chrono::seconds(60));

  nlohmann::json window_rect();
  nlohmann::json set_window_rect(int width, int height);
  // Closes the window as the user's close button would.
  void close_window();
  void screenshot(const std::filesystem::path& png);
  // Raw WebDriver call: answers the "value" member.
  nlohmann::json call(const std::string& method, const std::string& path,
                      const nlohmann::json& body = nullptr);

  // The app's own process id (not the wrapper's), once it has started.
  int app_pid();
  // Waits for the app to exit and answers its exit status; nothing on timeout.
  std::optional<int> wait_exit(std::chrono::seconds timeout);
  // Waits until the app's standard error holds `text`; false on timeout.
  bool wait_stderr(const std::string& text, std::chrono::seconds timeout);

 private:
  Options opts_;
  std::filesystem::path dir_;
  int port_ = 0;
  Child driver_;
  std::unique_ptr<httplib::Client> http_;
  std::string session_;
};

}  // namespace tcm::test
