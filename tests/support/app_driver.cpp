/*
 * Starts WebKitWebDriver and opens a WebDriver session whose browser binary is a generated shell
 * wrapper around the app. The wrapper records the app's pid and its exit status as files in a
 * private temporary folder, which app_pid, wait_exit and the destructor poll. call sends each
 * WebDriver request over HTTP, prefixing session-relative paths. execute_async and invoke build on
 * call to reach the page's bridge object. The destructor ends the app, the session and the driver,
 * and keeps the logs of failed tests.
 */
#include "support/app_driver.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/page.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace tcm::test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Binds a loopback socket to port 0 so the kernel assigns a port, reads that port back, and
// releases it for the driver to take.
int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Accumulates 6 bits per base64 character and emits a byte each time at least 8 bits are pending.
// The accumulator starts at -8, so two characters (12 bits) yield the first byte and four
// characters yield three. Characters outside the alphabet, such as '=' and line breaks, are
// skipped.
std::string base64_decode(const std::string& in) {
  static const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    auto pos = chars.find(c);
    if (pos == std::string::npos) continue;
    val = (val << 6) + static_cast<int>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

}  // namespace

AppDriver::AppDriver(Options opts) : opts_(std::move(opts)), dir_(make_temp_dir("tcm-driver")) {
  // The wrapper keeps the app's pid and exit status where the test can read them.
  fs::path wrapper = dir_ / "tolvecam-wrapper";
  // The status goes to a temporary name and is then renamed, so a reader of "status" never sees a
  // half-written number.
  write_file(
      wrapper,
      "#!/bin/sh\n"
      "if [ -n \"$TCM_APP_STDOUT\" ]; then exec >>\"$TCM_APP_STDOUT\"; else exec >&-; fi\n"
      "if [ -n \"$TCM_APP_BUS\" ]; then export DBUS_SESSION_BUS_ADDRESS=\"$TCM_APP_BUS\"; fi\n"
      "\"$TCM_APP_EXE\" \"$@\" 2>>\"$TCM_APP_STDERR\" &\n"
      "echo $! > \"$TCM_APP_DIR/pid\"\n"
      "wait $!\n"
      "echo $? > \"$TCM_APP_DIR/status.tmp\" && mv \"$TCM_APP_DIR/status.tmp\" "
      "\"$TCM_APP_DIR/status\"\n");
  // The driver executes the wrapper as the browser binary, so it must be executable.
  fs::permissions(wrapper, fs::perms::owner_all);
  port_ = free_port();
  std::map<std::string, std::string> env = opts_.env;
  env["HOME"] = opts_.home.string();
  env["NO_AT_BRIDGE"] = "1";
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  env["TCM_APP_EXE"] = opts_.exe.string();
  env["TCM_APP_DIR"] = dir_.string();
  env["TCM_APP_BUS"] = opts_.session_bus;
  env["TCM_APP_STDOUT"] = opts_.stdout_file.string();
  env["TCM_APP_STDERR"] = (dir_ / "stderr.log").string();
  std::vector<std::string> argv{"WebKitWebDriver", "--port=" + std::to_string(port_)};
  // With own_bus, the driver and everything it starts run under a fresh session bus made by
  // dbus-run-session.
  if (opts_.own_bus) argv.insert(argv.begin(), {"dbus-run-session", "--"});
  driver_ = Child(argv, env, (dir_ / "driver.log").string(), true);
  http_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  // The long read timeout leaves room for async scripts that wait on slow commands.
  http_->set_read_timeout(120, 0);
  http_->set_connection_timeout(2, 0);
  // The driver takes time to start listening; the session cannot be requested until /status
  // answers 200.
  wait_until(
      [&] {
        auto r = http_->Get("/status");
        return r && r->status == 200;
      },
      60s);
  json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"webkitgtk:browserOptions",
                    {{"binary", wrapper.string()}, {"args", json::array({"--automation"})}}}}}}}};
  // call returns the "value" member, which holds the new session's id.
  json v = call("POST", "/session", caps);
  if (!v.contains("sessionId")) throw std::runtime_error("no WebDriver session: " + v.dump());
  session_ = v["sessionId"].get<std::string>();
}

AppDriver::~AppDriver() {
  // The pid stays 0 when the wrapper never wrote its file, and then no signal is sent.
  int pid = 0;
  {
    std::ifstream in(dir_ / "pid");
    in >> pid;
  }
  const bool ended_before = fs::exists(dir_ / "status");
  // The app gets up to 15 seconds to end on SIGTERM before SIGKILL follows.
  if (pid > 0 && !ended_before) {
    ::kill(pid, SIGTERM);
    wait_exit(15s);
    ::kill(pid, SIGKILL);
  }
  // The session is deleted before the driver is stopped, while the driver can still answer.
  if (!session_.empty() && http_) http_->Delete(("/session/" + session_).c_str());
  driver_.stop();
  std::error_code ec;
  // A failed test keeps what the program and the driver said, for whoever looks into it.
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
      test && (::testing::Test::HasFailure() || std::uncaught_exceptions() > 0)) {
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Parameterised test names contain '/', which cannot appear in a file name.
    for (char& c : name)
      if (c == '/') c = '_';
    // A test that runs the program more than once keeps each run's logs.
    for (int run = 2; fs::exists(test_output_dir() / (name + ".stderr.log")); ++run)
      if (!fs::exists(test_output_dir() / (name + "." + std::to_string(run) + ".stderr.log"))) {
        name += "." + std::to_string(run);
        break;
      }
    // Copy errors go into ec and are ignored, so a missing log cannot fail the teardown.
    for (const char* log : {"stderr.log", "driver.log"})
      fs::copy_file(dir_ / log, test_output_dir() / (name + "." + log),
                    fs::copy_options::overwrite_existing, ec);
    // The program's own exit status, when it ended before the test let it go.
    if (ended_before)
      fs::copy_file(dir_ / "status", test_output_dir() / (name + ".exit-status"),
                    fs::copy_options::overwrite_existing, ec);
  }
  fs::remove_all(dir_, ec);
}

json AppDriver::call(const std::string& method, const std::string& path, const json& body) {
  // "/session" and paths already under "/session/" go out as given. Any other path is taken as
  // relative to this session: "/window/rect" becomes "/session/<id>/window/rect".
  std::string full =
      path.rfind("/session/", 0) == 0 || path == "/session" ? path : "/session/" + session_ + path;
  // Any method other than GET and DELETE is sent as a POST; a null body is sent as an empty JSON
  // object.
  httplib::Result r =
      method == "GET" ? http_->Get(full.c_str())
      : method == "DELETE"
          ? http_->Delete(full.c_str())
          : http_->Post(full.c_str(), body.is_null() ? "{}" : body.dump(), "application/json");
  if (!r) throw std::runtime_error("WebDriver call failed: " + method + " " + full);
  // Parsing without exceptions lets a non-JSON reply be reported with its raw text.
  json j = json::parse(r->body, nullptr, false);
  if (j.is_discarded()) throw std::runtime_error("WebDriver answered: " + r->body);
  return j.contains("value") ? j["value"] : j;
}

// WebDriver passes the completion callback as the script's last argument; binding it as `done`
// lets `body` finish by calling done(value).
json AppDriver::execute_async(const std::string& body, const json& args) {
  return call(
      "POST", "/execute/async",
      {{"script", "const done = arguments[arguments.length - 1];\n" + body}, {"args", args}});
}

// An undefined result is mapped to null so that success always carries an "ok" member. Rejections
// are turned into their string form under "error".
json AppDriver::invoke(const std::string& command, const json& args) {
  return execute_async(
      "window.__TOLVECAM__.invoke(arguments[0], arguments[1])"
      ".then(v => done({ok: v === undefined ? null : v}), e => done({error: String(e)}));",
      json::array({command, args}));
}

// Polls app_info every 100 ms. An "error" answer means the bridge is not ready yet and the loop
// keeps trying, while a failed WebDriver call throws out of the loop.
void AppDriver::wait_ready(std::chrono::seconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    json r = invoke("app_info");
    if (r.contains("ok")) return;
    std::this_thread::sleep_for(100ms);
  }
  throw std::runtime_error("the app never answered app_info");
}

json AppDriver::window_rect() { return call("GET", "/window/rect"); }

json AppDriver::set_window_rect(int width, int height) {
  return call("POST", "/window/rect", {{"width", width}, {"height", height}});
}

void AppDriver::close_window() { call("DELETE", "/window"); }

void AppDriver::screenshot(const fs::path& png) {
  json v = call("GET", "/screenshot");
  if (v.is_string()) write_file(png, base64_decode(v.get<std::string>()));
}

// Polls the wrapper's pid file every 10 ms for up to 60 seconds, and answers -1 if no positive pid
// appears.
int AppDriver::app_pid() {
  int pid = -1;
  wait_until(
      [&] {
        std::ifstream in(dir_ / "pid");
        return in >> pid && pid > 0;
      },
      60s, 10ms);
  return pid > 0 ? pid : -1;
}

// The status file appears only after the app has exited, and only whole, so the first successful
// read is final.
std::optional<int> AppDriver::wait_exit(std::chrono::seconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(dir_ / "status");
    int status;
    if (in >> status) return status;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// Rereads the whole log on each 20 ms poll, so text written at any point before the call also
// counts.
bool AppDriver::wait_stderr(const std::string& text, std::chrono::seconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (read_file(dir_ / "stderr.log").find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace tcm::test
