#include <gtest/gtest.h>

#include "support/app_driver.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The shipped default build has no account server: the page's account calls answer that, and
// a session file left from elsewhere is neither used nor touched.
TEST(AccountCommandsE2e, DefaultBuildAnswersUnconfigured) {
  XServer x{false};
  TempHome home;
  fs::path session = home.home() / ".local/share" / TOLVECAM_BUNDLE_ID / "auth.json";
  const std::string stored =
      R"({"access_token":"a","expires_at":4000000000,"refresh_token":"r","user":{"email":"a@b.c","id":"u1"}})";
  write_file(session, stored);

  AppDriver app(AppDriver::Options{home.home(), {}, "/dev/null"});
  app.wait_ready();
  const std::string msg =
      "Tolvecam isn't connected to an account server yet (missing Supabase keys).";
  EXPECT_EQ(app.invoke("auth_configured"), json({{"ok", false}}));
  EXPECT_EQ(app.invoke("auth_user"), json({{"ok", {{"user", nullptr}}}}));
  EXPECT_EQ(app.invoke("auth_sign_in", {{"email", "a@b.c"}, {"password", "pw"}}),
            json({{"ok", {{"user", nullptr}, {"error", msg}}}}));
  EXPECT_EQ(app.invoke("auth_sign_up", {{"email", "a@b.c"}, {"password", "pw"}}),
            json({{"ok", {{"user", nullptr}, {"error", msg}}}}));
  EXPECT_EQ(app.invoke("auth_reset_password", {{"email", "a@b.c"}}),
            json({{"ok", {{"error", msg}}}}));
  EXPECT_EQ(app.invoke("auth_google"), json({{"ok", {{"user", nullptr}, {"error", msg}}}}));
  // An argument of the wrong type is rejected before the command runs.
  EXPECT_TRUE(app.invoke("auth_sign_in", {{"email", "a@b.c"}, {"password", 5}}).contains("error"));
  EXPECT_EQ(read_file(session), stored);

  // Signing out forgets the session whether or not a server is connected.
  EXPECT_EQ(app.invoke("auth_sign_out"), json({{"ok", nullptr}}));
  EXPECT_FALSE(fs::exists(session));
}

}  // namespace
}  // namespace tcm::test
