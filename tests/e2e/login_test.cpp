// The login screen of a program that has an account server (a stand-in on loopback), used as a
// player would: wrong password, reset mail, new account, sign-in, sign-out, Google, restart.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "auth/callback_server.hpp"
#include "support/app_driver.hpp"
#include "support/fake_account_server.hpp"
#include "support/page.hpp"
#include "support/port_turn.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kPasswordRoute = "/auth/v1/token?grant_type=password";

std::string alert_text(Page& page) {
  json v = page.eval("return document.getElementById('login-message').textContent;");
  return v.is_string() ? v.get<std::string>() : v.dump();
}

bool wait_alert(Page& page, const std::string& text) {
  return page.wait_for("document.getElementById('login-message').textContent === arguments[0]", 15s,
                       json::array({text}));
}

// The browser's visit to the program's sign-in callback after Google let the user in.
int visit_callback(const std::string& query) {
  httplib::Client browser("127.0.0.1", kCallbackPort);
  browser.set_connection_timeout(1, 0);
  for (int i = 0; i < 100; ++i) {
    if (auto r = browser.Get(("/callback?" + query).c_str())) return r->status;
    std::this_thread::sleep_for(100ms);
  }
  return -1;
}

TEST(LoginScreen, SignsInAndOutAgainstTheAccountServer) {
  ASSERT_EQ(kFakeAnonKey, TOLVECAM_LOOPBACK_ACCOUNTS_KEY)
      << "the program and the stand-in share the key";
  // The program's account server and its Google callback listen on fixed ports.
  PortTurn server_port{TOLVECAM_LOOPBACK_ACCOUNTS_PORT};
  PortTurn callback_port{kCallbackPort};
  FakeAccountServer server(TOLVECAM_LOOPBACK_ACCOUNTS_PORT);
  XServer x{false};
  TempHome home;
  fs::path session = home.home() / ".local/share" / TOLVECAM_BUNDLE_ID / "auth.json";
  // The desktop's browser: a script that notes the address it was asked to open.
  fs::path opened = home.root() / "browser.log";
  write_file(home.root() / "browser.sh", "#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\n");
  fs::permissions(home.root() / "browser.sh", fs::perms::owner_all);
  write_file(home.home() / ".local/share/applications/tcm-login-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Browser\nExec=" +
                 (home.root() / "browser.sh").string() + " %u\nMimeType=x-scheme-handler/http;\n");
  write_file(home.home() / ".config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=tcm-login-browser.desktop\n");
  AppDriver::Options opts{home.home(), {}, "/dev/null"};
  opts.exe = TOLVECAM_LOOPBACK_ACCOUNTS_EXE;
  auto app = std::make_unique<AppDriver>(opts);
  app->wait_ready();
  Page page(*app);

  // Nobody is signed in: the login screen, and nothing of the application behind it.
  ASSERT_TRUE(page.find("Email"));
  for (const char* name :
       {"Password", "Sign in", "Create account", "Continue with Google", "Forgot password?"})
    EXPECT_TRUE(page.find(name, "", 0ms)) << name;
  EXPECT_FALSE(page.find("Clips", "", 0ms));
  EXPECT_FALSE(page.find("Replay buffer", "", 0ms));
  page.screenshot("page-login.png");

  // A wrong password: the server's message, and the form stays.
  server.set_reply(kPasswordRoute, FakeAccountServer::json_reply(
                                       400, {{"error", "invalid_grant"},
                                             {"error_description", "Invalid login credentials"}}));
  page.type(page.get("Email"), "ada@example.com");
  page.type(page.get("Password"), "wrong horse");
  page.click("Sign in");
  EXPECT_TRUE(wait_alert(page, "Invalid login credentials")) << alert_text(page);
  ASSERT_EQ(server.requests_to(kPasswordRoute).size(), 1u);
  EXPECT_EQ(json::parse(server.requests_to(kPasswordRoute)[0].body),
            json({{"email", "ada@example.com"}, {"password", "wrong horse"}}));
  EXPECT_FALSE(fs::exists(session));
  page.screenshot("page-login-error.png");

  // Forgotten password: the reset mail goes to the address in the field.
  page.click("Forgot password?");
  EXPECT_TRUE(wait_alert(page, "We sent a password reset link to ada@example.com."))
      << alert_text(page);
  ASSERT_EQ(server.requests_to("/auth/v1/recover").size(), 1u);
  EXPECT_EQ(json::parse(server.requests_to("/auth/v1/recover")[0].body),
            json({{"email", "ada@example.com"}}));

  // A new account that waits for its e-mail confirmation.
  page.click("Create account");
  EXPECT_TRUE(wait_alert(page, "Check your inbox to confirm your account, then sign in."))
      << alert_text(page);
  EXPECT_EQ(server.requests_to("/auth/v1/signup").size(), 1u);
  EXPECT_FALSE(page.find("Clips", "", 0ms));

  // The right password: the application, with the user's name.
  server.set_reply(kPasswordRoute, FakeAccountServer::json_reply(
                                       200, FakeAccountServer::token_reply("acc-1", "ref-1")));
  page.click("Sign in");
  ASSERT_TRUE(page.find("Clips")) << alert_text(page);
  EXPECT_FALSE(page.find("Email", "", 0ms));
  EXPECT_EQ(page.eval("return document.getElementById('account-name').textContent;"),
            "Ada Lovelace");
  EXPECT_EQ(page.eval("return document.getElementById('account-email').textContent;"),
            "ada@example.com");
  EXPECT_TRUE(fs::exists(session));
  page.screenshot("page-signed-in.png");

  // Signing out returns to the login screen and forgets the session.
  page.dismiss_toasts();
  page.click("Sign out");
  ASSERT_TRUE(page.find("Email"));
  EXPECT_TRUE(page.wait_for(
      "!document.getElementById('login').hidden && document.getElementById('app').hidden"));
  ASSERT_EQ(server.requests_to("/auth/v1/logout").size(), 1u);
  EXPECT_EQ(server.requests_to("/auth/v1/logout")[0].header("authorization"), "Bearer acc-1");
  EXPECT_FALSE(fs::exists(session));

  // Google: the page waits while the browser signs in, then the callback lets the user in.
  page.click("Continue with Google");
  EXPECT_TRUE(wait_alert(page, "Finish signing in with Google in your browser\xE2\x80\xA6"))
      << alert_text(page);
  EXPECT_EQ(page.property(page.get("Sign in"), "disabled"), true)
      << "no second sign-in while one waits";
  ASSERT_TRUE(wait_until([&] { return fs::exists(opened) && !read_file(opened).empty(); }, 20s));
  EXPECT_EQ(read_file(opened).rfind(
                "http://127.0.0.1:" + std::to_string(TOLVECAM_LOOPBACK_ACCOUNTS_PORT) +
                    "/auth/v1/authorize?provider=google&",
                0),
            0u)
      << read_file(opened);
  EXPECT_EQ(visit_callback("code=the-code&state=x"), 200);
  ASSERT_TRUE(page.find("Clips", "", 20s)) << alert_text(page);
  auto exchanges = server.requests_to("/auth/v1/token?grant_type=pkce");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(json::parse(exchanges[0].body)["auth_code"], "the-code");
  EXPECT_TRUE(fs::exists(session));

  // The next start keeps the user signed in.
  app->close_window();
  ASSERT_TRUE(app->wait_exit(30s).has_value());
  app = std::make_unique<AppDriver>(opts);
  app->wait_ready();
  Page again(*app);
  ASSERT_TRUE(again.find("Clips"));
  EXPECT_FALSE(again.find("Email", "", 0ms));
  EXPECT_EQ(again.eval("return document.getElementById('account-name').textContent;"),
            "Ada Lovelace");
}

}  // namespace
}  // namespace tcm::test
