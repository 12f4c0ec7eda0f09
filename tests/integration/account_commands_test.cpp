/*
 * Integration tests for the account commands (sign-in, sign-up, user lookup, password reset,
 * sign-out and the configured check), run through the dispatcher against a fake account server.
 * Each case builds a fresh Accounts fixture with its own data directory, calls commands and checks
 * three things: the compact JSON answer, the requests the fake recorded, and the session file
 * `auth.json`. That file must hold the tokens with mode 0600 after a successful sign-in or
 * refresh. Any failure must leave it byte-for-byte as it was, and sign-out must remove it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "app/dispatcher.hpp"
#include "auth/account_commands.hpp"
#include "auth/auth_request.hpp"
#include "support/command_rig.hpp"
#include "support/fake_account_server.hpp"
#include "support/recorder.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeAccountServer;
using test::FakeReply;

// Sign-in and sign-up answers embed the fake's sample user exactly as this text, in the fake's own
// key order.
const std::string kAdaJson = FakeAccountServer::sample_user_answer();
// auth_user answers the same user with its keys sorted.
const std::string kAdaSortedJson =
    R"({"avatar":"https://cdn.example.com/ada.png","email":"ada@example.com","id":"3f9a2c1e-8b7d-4e6f-a5c4-1b2d3e4f5a6b","name":"Ada Lovelace"})";

// The account commands driven through the dispatcher, against the fake account server.
struct Accounts {
  // Declared first, so by reverse destruction order the fake outlives the runtime, the state and
  // the recorder.
  FakeAccountServer fake;
  // A fresh directory per fixture, so no session file carries over from one case to the next.
  fs::path data_dir = test::make_temp_dir("tcm-data");
  // Before the state: the client's network thread must end before the runtime it posts to.
  Runtime rt{2, 2};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  test::Recorder recorder;

  // The limit goes into the fake-built config as the request time limit; cases with a hanging
  // reply pass 800 ms to keep runs short.
  explicit Accounts(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    state->auth = fake.config(data_dir, limit);
    state->data_dir = data_dir;
  }
  fs::path session() const { return data_dir / "auth.json"; }

  // Blocks until the dispatched command finishes and returns its Answer, whether it succeeded or
  // was rejected.
  Answer call(const std::string& command, json args = json::object()) {
    return test::dispatch_and_wait(DispatchContext{state, recorder.handle(), &rt}, command,
                                   std::move(args));
  }
  // The compact text of a command's answer value.
  std::string answer(const std::string& command, json args = json::object()) {
    auto a = call(command, std::move(args));
    // The prefix marks a rejected command, so it can't be confused with an answer value that
    // merely carries an "error" key.
    if (!a.ok()) return "rejected: " + a.error();
    return a->dump();
  }
  void store(const json& s) { test::write_file(session(), s.dump()); }
};

// Builds a stored session in the file's shape. An `expires_at` of 1 is long past, so auth_user
// treats such a session as needing a refresh.
json stored_session(uint64_t expires_at, const std::string& refresh = "refresh-old") {
  return {{"access_token", "access-old"},
          {"expires_at", expires_at},
          {"refresh_token", refresh},
          {"user", FakeAccountServer::sample_user()}};
}

// Starts at the beginning of a wall-clock second, so a few milliseconds of work stay inside it.
void wait_for_fresh_second() {
  // The boundary cases (60 vs 61 seconds ahead) would flip if the second ticked between computing
  // `expires_at` and the command reading the clock.
  uint64_t s = unix_seconds_now();
  while (unix_seconds_now() == s) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // On a failed stat, 0xFFFF is returned; it can never equal 0600, so a missing file fails the
  // mode check.
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFF;
}

TEST(AccountCommands, SignInStoresThePrivateSession) {
  Accounts a;
  EXPECT_EQ(a.answer("auth_sign_in", {{"email", " ada@example.com "}, {"password", "hunter2"}}),
            R"({"user":)" + kAdaJson + "}");
  // Only the requests whose target matches this path are returned, so other traffic doesn't affect
  // the count.
  auto seen = a.fake.requests_to("/auth/v1/token?grant_type=password");
  ASSERT_EQ(seen.size(), 1u);
  // The e-mail goes to the server untrimmed, with its surrounding spaces kept.
  EXPECT_EQ(seen[0].body, R"({"email":" ada@example.com ","password":"hunter2"})");
  // Sign-in carries no Authorization header.
  EXPECT_EQ(seen[0].header("authorization"), "<absent>");

  auto text = test::read_file(a.session());
  auto stored = json::parse(text);
  EXPECT_EQ(stored["access_token"], "access-1");
  EXPECT_EQ(stored["refresh_token"], "refresh-1");
  EXPECT_EQ(stored["user"], FakeAccountServer::sample_user());
  // rfind with position 0 is a starts-with test: the file is written with `access_token` first and
  // `expires_at` straight after it.
  EXPECT_EQ(text.rfind(R"({"access_token":"access-1","expires_at":)", 0), 0u) << text;
  // Owner read/write only, because the file holds tokens.
  EXPECT_EQ(mode_of(a.session()), 0600u);

  // The session now answers auth_user without another request.
  EXPECT_EQ(a.answer("auth_user"), R"({"user":)" + kAdaSortedJson + "}");
  // Still one request in total: auth_user was answered from the stored session without contacting
  // the server.
  EXPECT_EQ(a.fake.requests().size(), 1u);
}

TEST(AccountCommands, SignInAndSignUpFailures) {
  struct Case {
    const char* command;
    FakeReply reply;
    std::string want;
  };
  // A token reply with no user object; both sign-in and sign-up must treat it as a failure.
  json no_user = {{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 3600}};
  // Rejections carry the server's message; a reply without a usable user (missing user, or 204
  // with no body) gives the generic sign-in text; sign-up with an empty 200 asks for confirmation.
  const Case cases[] = {
      {"auth_sign_in",
       FakeAccountServer::json_reply(400, {{"code", 400},
                                           {"error_code", "invalid_credentials"},
                                           {"msg", "Invalid login credentials"}}),
       R"({"user":null,"error":"Invalid login credentials"})"},
      {"auth_sign_in", FakeAccountServer::json_reply(200, no_user),
       R"({"user":null,"error":"Sign-in failed. Try again."})"},
      {"auth_sign_in", FakeReply{204, "", "", false, false, ""},
       R"({"user":null,"error":"Sign-in failed. Try again."})"},
      {"auth_sign_up",
       FakeAccountServer::json_reply(422, {{"code", 422},
                                           {"error_code", "weak_password"},
                                           {"msg", "Password should be at least 6 characters."}}),
       R"({"user":null,"error":"Password should be at least 6 characters."})"},
      {"auth_sign_up", FakeAccountServer::json_reply(200, no_user),
       R"({"user":null,"error":"Sign-in failed. Try again."})"},
      {"auth_sign_up", FakeReply{200, "", "application/json", false, false, ""},
       R"({"user":null,"needsConfirm":true})"},
  };
  for (const auto& c : cases) {
    Accounts a;
    // A pre-existing session; every failing case must leave it byte-for-byte untouched.
    const std::string old = stored_session(1).dump();
    test::write_file(a.session(), old);
    // The fake answers each command on a different route, so the chosen reply is installed on that
    // command's route.
    std::string route = std::string(c.command) == "auth_sign_in"
                            ? "/auth/v1/token?grant_type=password"
                            : "/auth/v1/signup";
    a.fake.set_reply(route, c.reply);
    EXPECT_EQ(a.answer(c.command, {{"email", "a@b.c"}, {"password", "pw"}}), c.want)
        << c.command << " " << c.reply.body;
    EXPECT_EQ(test::read_file(a.session()), old) << c.command << " " << c.reply.body;
  }
}

TEST(AccountCommands, SignUpWithAndWithoutSession) {
  {
    // With confirmation pending, no session file is created.
    Accounts a;  // the fake's accounts wait for e-mail confirmation by default
    EXPECT_EQ(a.answer("auth_sign_up", {{"email", "new@example.com"}, {"password", "pw123456"}}),
              R"({"user":null,"needsConfirm":true})");
    auto seen = a.fake.requests_to("/auth/v1/signup");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"email":"new@example.com","password":"pw123456"})");
    EXPECT_FALSE(fs::exists(a.session()));
  }
  {
    Accounts a;  // confirmation off: the server opens a session at once
    a.fake.set_reply("/auth/v1/signup", FakeAccountServer::json_reply(
                                            200, FakeAccountServer::token_reply("acc-s", "ref-s")));
    EXPECT_EQ(a.answer("auth_sign_up", {{"email", "ada@example.com"}, {"password", "pw123456"}}),
              R"({"user":)" + kAdaJson + "}");
    EXPECT_EQ(json::parse(test::read_file(a.session()))["access_token"], "acc-s");
  }
  {
    // Only the key's presence is checked: a null token is stored as null and the user is still
    // answered.
    Accounts a;  // "access_token" present but null still counts as a session
    auto reply = FakeAccountServer::token_reply("x", "ref-n");
    reply["access_token"] = nullptr;
    a.fake.set_reply("/auth/v1/signup", FakeAccountServer::json_reply(200, reply));
    EXPECT_EQ(a.answer("auth_sign_up", {{"email", "ada@example.com"}, {"password", "pw"}}),
              R"({"user":)" + kAdaJson + "}");
    EXPECT_TRUE(json::parse(test::read_file(a.session()))["access_token"].is_null());
  }
}

TEST(AccountCommands, UserRefreshesWithinAMinuteOfExpiry) {
  struct Case {
    const char* what;
    // Signed offset from the current second; ignored when `has_expiry` is false.
    int64_t ahead;  // seconds from now; none: no "expires_at"
    bool has_expiry;
    bool refreshes;
  };
  // The refresh window is inclusive: exactly 60 seconds ahead refreshes, 61 does not, and a
  // missing expiry always refreshes.
  const Case cases[] = {
      {"61 seconds ahead", 61, true, false},
      {"60 seconds ahead", 60, true, true},
      {"expired", -10, true, true},
      {"no expires_at", 0, false, true},
  };
  for (const auto& c : cases) {
    Accounts a;
    wait_for_fresh_second();
    // Adding in signed arithmetic lets the -10 case land ten seconds in the past before the value
    // is converted to unsigned.
    json s =
        stored_session(static_cast<uint64_t>(static_cast<int64_t>(unix_seconds_now()) + c.ahead));
    if (!c.has_expiry) s.erase("expires_at");
    a.store(s);
    EXPECT_EQ(a.answer("auth_user"), R"({"user":)" + kAdaSortedJson + "}") << c.what;
    auto seen = a.fake.requests_to("/auth/v1/token?grant_type=refresh_token");
    ASSERT_EQ(seen.size(), c.refreshes ? 1u : 0u) << c.what;
    auto stored = json::parse(test::read_file(a.session()));
    if (c.refreshes) {
      // The refresh sends only the stored refresh token and no Authorization header.
      EXPECT_EQ(seen[0].body, R"({"refresh_token":"refresh-old"})") << c.what;
      EXPECT_EQ(seen[0].header("authorization"), "<absent>");
      EXPECT_EQ(stored["access_token"], "access-1") << c.what;
      EXPECT_EQ(stored["refresh_token"], "refresh-1") << c.what;
      EXPECT_EQ(mode_of(a.session()), 0600u);
    } else {
      // With no refresh, the file must still equal exactly what was stored.
      EXPECT_EQ(stored, s) << c.what;
    }
  }
}

TEST(AccountCommands, UserNeverLosesTheSessionFile) {
  struct Case {
    const char* what;
    json session;
    std::optional<FakeReply> refresh_reply;
    bool requests;
  };
  // A hanging reply is accepted by the fake but never answered, so the request ends only at the
  // fixture's time limit.
  FakeReply hang;
  hang.hang = true;
  json no_refresh = stored_session(1);
  no_refresh.erase("refresh_token");
  json numeric_refresh = stored_session(1);
  numeric_refresh["refresh_token"] = 5;
  // Not expired, so no refresh is attempted; the numeric user id alone must make auth_user answer
  // null.
  json bad_user = stored_session(unix_seconds_now() + 3600);
  bad_user["user"]["id"] = 12;
  const Case cases[] = {
      {"refresh refused", stored_session(1),
       FakeAccountServer::json_reply(
           400, {{"error", "invalid_grant"},
                 {"error_description", "Invalid Refresh Token: Already Used"}}),
       true},
      {"refresh unanswered", stored_session(1), hang, true},
      {"refresh reply without a user", stored_session(1),
       FakeAccountServer::json_reply(200, {{"access_token", "x"}}), true},
      {"no refresh token", no_refresh, std::nullopt, false},
      {"refresh token not a string", numeric_refresh, std::nullopt, false},
      {"unexpired, user without a string id", bad_user, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The 800 ms limit bounds the hanging case's wait on each of its two calls.
    Accounts a(std::chrono::milliseconds(800));
    if (c.refresh_reply)
      a.fake.set_reply("/auth/v1/token?grant_type=refresh_token", *c.refresh_reply);
    a.store(c.session);
    const std::string before = test::read_file(a.session());
    EXPECT_EQ(a.answer("auth_user"), R"({"user":null})") << c.what;
    EXPECT_EQ(test::read_file(a.session()), before) << c.what;
    // Only cases that reach the refresh route send a request; a missing or non-string refresh
    // token stops the command before any request.
    EXPECT_EQ(a.fake.requests().size(), c.requests ? 1u : 0u) << c.what;
    // A failed refresh is not remembered as final: the next call sends a fresh refresh request.
    if (c.requests) {  // tried again on the next call
      EXPECT_EQ(a.answer("auth_user"), R"({"user":null})") << c.what;
      EXPECT_EQ(a.fake.requests().size(), 2u) << c.what;
      EXPECT_EQ(test::read_file(a.session()), before) << c.what;
    }
  }
  // Missing and unreadable files.
  Accounts a;
  EXPECT_EQ(a.answer("auth_user"), R"({"user":null})");
  // Truncated JSON: the file is unreadable as a session but must not be deleted or rewritten.
  test::write_file(a.session(), "{\"access_token\":");
  EXPECT_EQ(a.answer("auth_user"), R"({"user":null})");
  EXPECT_EQ(test::read_file(a.session()), "{\"access_token\":");
  EXPECT_TRUE(a.fake.requests().empty());
}

TEST(AccountCommands, ResetPassword) {
  Accounts a;
  // The address is sent exactly as given, leading space included.
  EXPECT_EQ(a.answer("auth_reset_password", {{"email", " ada@example.com"}}), R"({"ok":true})");
  auto seen = a.fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The target must match `reset_password_path()` in full, query string and all.
  EXPECT_EQ(seen[0].target, reset_password_path());
  EXPECT_EQ(seen[0].body, R"({"email":" ada@example.com"})");
  EXPECT_EQ(seen[0].header("authorization"), "<absent>");

  // A 200 with an empty body still counts as success.
  a.fake.set_reply("/auth/v1/recover", FakeReply{200, "", "application/json", false, false, ""});
  EXPECT_EQ(a.answer("auth_reset_password", {{"email", "a@b.c"}}), R"({"ok":true})");
  a.fake.set_reply(
      "/auth/v1/recover",
      FakeAccountServer::json_reply(
          429, {{"code", 429},
                {"msg", "For security purposes, you can only request this after 42 seconds."}}));
  // A 429 rejection passes the server's `msg` through as the answer's error.
  EXPECT_EQ(a.answer("auth_reset_password", {{"email", "a@b.c"}}),
            R"({"error":"For security purposes, you can only request this after 42 seconds."})");
  // Password reset never writes a session file.
  EXPECT_FALSE(fs::exists(a.session()));
}

TEST(AccountCommands, SignOut) {
  {
    Accounts a;  // a stored token is sent to the server, then the file goes
    a.store(stored_session(unix_seconds_now() + 3600));
    // Sign-out answers JSON null whether or not the server was reached.
    EXPECT_EQ(a.answer("auth_sign_out"), "null");
    auto seen = a.fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/auth/v1/logout");
    // The stored access token goes out as a Bearer token next to the anon key.
    EXPECT_EQ(seen[0].header("authorization"), "Bearer access-old");
    EXPECT_EQ(seen[0].header("apikey"), test::kFakeAnonKey);
    EXPECT_EQ(seen[0].body, "{}");
    EXPECT_FALSE(fs::exists(a.session()));
  }
  {
    Accounts a;  // nothing stored: nothing sent
    EXPECT_EQ(a.answer("auth_sign_out"), "null");
    EXPECT_TRUE(a.fake.requests().empty());
  }
  // A null or numeric access token is not sent, but the file is still removed.
  for (const json& token : {json(nullptr), json(17)}) {
    Accounts a;  // no usable token: nothing sent, the file still goes
    json s = stored_session(1);
    s["access_token"] = token;
    a.store(s);
    EXPECT_EQ(a.answer("auth_sign_out"), "null");
    EXPECT_TRUE(a.fake.requests().empty());
    EXPECT_FALSE(fs::exists(a.session()));
  }
  {
    // Even when the logout request times out, sign-out completes and removes the file.
    Accounts a(std::chrono::milliseconds(800));  // the server never answers
    FakeReply hang;
    hang.hang = true;
    a.fake.set_reply("/auth/v1/logout", hang);
    a.store(stored_session(unix_seconds_now() + 3600));
    EXPECT_EQ(a.answer("auth_sign_out"), "null");
    EXPECT_EQ(a.fake.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(a.session()));
  }
  {
    // The placeholder key marks the server as unconfigured, so no request is tried; port 1 on
    // loopback would fail anyway.
    Accounts a;  // an unconfigured server is not asked, and the file goes all the same
    a.state->auth.anon_key = "YOUR-ANON-KEY";
    a.state->auth.url = "http://127.0.0.1:1";
    a.store(stored_session(unix_seconds_now() + 3600));
    EXPECT_EQ(a.answer("auth_sign_out"), "null");
    EXPECT_FALSE(fs::exists(a.session()));
  }
}

// Whatever keys a build carries: placeholders answer the unconfigured message without asking the
// server; filled-in values go to the server.
TEST(AccountCommands, UnconfiguredServer) {
  struct Case {
    const char* placeholder;  // which value still holds "YOUR-", or nothing
    bool configured;
  };
  // Placeholder in the URL, placeholder in the key, or neither.
  for (const Case& c : {Case{"url", false}, Case{"key", false}, Case{"", true}}) {
    Accounts a;
    const std::string which = c.placeholder;
    // Still pointing at the fake, so a request sent by mistake would show.
    if (which == "url") a.state->auth.url = a.fake.url() + "/YOUR-PROJECT";
    if (which == "key") a.state->auth.anon_key = "YOUR-ANON-KEY";
    a.store(stored_session(unix_seconds_now() + 3600));
    const std::string msg = kNotConfiguredText;
    // auth_configured answers a bare JSON boolean.
    EXPECT_EQ(a.answer("auth_configured"), c.configured ? "true" : "false") << which;
    auto sign_in = a.answer("auth_sign_in", {{"email", "a"}, {"password", "b"}});
    auto reset = a.answer("auth_reset_password", {{"email", "a"}});
    if (c.configured) {
      // Configured: the answers carry whatever the fake replies, never the unconfigured text, and
      // requests do reach the fake.
      EXPECT_EQ(sign_in.find(msg), std::string::npos) << sign_in;
      EXPECT_EQ(reset.find(msg), std::string::npos) << reset;
      EXPECT_FALSE(a.fake.requests().empty());
      continue;
    }
    EXPECT_EQ(a.answer("auth_user"), R"({"user":null})") << which;
    EXPECT_EQ(sign_in, R"({"user":null,"error":")" + msg + "\"}") << which;
    EXPECT_EQ(a.answer("auth_sign_up", {{"email", "a"}, {"password", "b"}}),
              R"({"user":null,"error":")" + msg + "\"}");
    EXPECT_EQ(reset, R"({"error":")" + msg + "\"}") << which;
    EXPECT_TRUE(a.fake.requests().empty()) << which;
    // Unconfigured commands leave an existing session file in place.
    EXPECT_TRUE(fs::exists(a.session())) << which;
  }
}

TEST(AccountCommands, ArgumentsCheckedBeforeAnyRequest) {
  Accounts a;
  // A wrong-typed value, a missing key or a null e-mail each makes the command rejected before
  // anything is sent.
  for (auto [command, args] : std::vector<std::pair<std::string, json>>{
           {"auth_sign_in", {{"email", "a@b.c"}, {"password", 123456}}},
           {"auth_sign_in", {{"email", "a@b.c"}}},
           {"auth_sign_up", {{"email", nullptr}, {"password", "x"}}},
           {"auth_reset_password", json::object()}}) {
    auto r = a.call(command, args);
    EXPECT_FALSE(r.ok()) << command << " " << args.dump();
  }
  EXPECT_TRUE(a.fake.requests().empty());
  // Extra keys are ignored.
  EXPECT_EQ(a.answer("auth_reset_password", {{"email", "a@b.c"}, {"extra", 1}}), R"({"ok":true})");
}

// Sign-outs and refreshing reads racing each other: every read sees a whole file or none.
TEST(AccountCommands, ConcurrentCommandsKeepTheFileWhole) {
  Accounts a;
  std::vector<std::future<Answer>> answers;
  // Thirty commands in rotation, ten each of sign-in, user lookup and sign-out.
  for (int i = 0; i < 30; ++i) {
    const char* command =
        i % 3 == 0 ? "auth_sign_in" : (i % 3 == 1 ? "auth_user" : "auth_sign_out");
    // `dispatch` returns a future without waiting, so the commands overlap on the runtime.
    answers.push_back(test::dispatch(DispatchContext{a.state, a.recorder.handle(), &a.rt}, command,
                                     {{"email", "a@b.c"}, {"password", "pw"}}));
  }
  for (auto& f : answers) EXPECT_TRUE(f.get().ok());
  if (fs::exists(a.session())) {
    // Parsing without exceptions: a partly written file would show up as discarded.
    auto stored = json::parse(test::read_file(a.session()), nullptr, false);
    EXPECT_FALSE(stored.is_discarded());
    EXPECT_EQ(mode_of(a.session()), 0600u);
  }
  // No temporary file is left behind.
  for (auto& e : fs::directory_iterator(a.data_dir)) EXPECT_EQ(e.path().filename(), "auth.json");
}

}  // namespace
}  // namespace tcm
