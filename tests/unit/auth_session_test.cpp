/*
 * Unit tests for the sign-in session code: building a user from the server's user object, turning
 * an auth result into one of its three reply shapes, writing the session file, and the config
 * defaults. The session-file tests write into a fresh temporary folder and read the file back as
 * text. That pins the exact bytes: compact JSON with keys sorted at every level, tokens kept or
 * null, expires_at always an unsigned number of seconds, and mode 0600. One test watches the
 * folder from a second thread with inotify to catch any file that is readable by others even
 * briefly.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "auth/auth_config.hpp"
#include "auth/auth_request.hpp"
#include "auth/http_client.hpp"
#include "auth/session.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Returns 0xFFFF when stat fails, a value no mode masked with 0777 can equal, so a missing file
// fails every mode check.
unsigned file_mode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 0777;
}

TEST(AuthUser, FromServerUserObject) {
  struct Case {
    const char* what;
    json user;
    bool usable;
    const char* id;
    const char* email;
    const char* name;
    std::optional<std::string> avatar;
  };
  // The rules these cases pin: the id must be a string, though it may be empty. The e-mail is ""
  // unless it is a string. The name is a non-empty full_name, else a non-empty name, else the
  // e-mail. The avatar is a non-empty avatar_url, else picture. Metadata that is not an object,
  // and members of other types, are ignored.
  const Case cases[] = {
      {"full metadata",
       {{"id", "u1"},
        {"email", "a@b.c"},
        {"user_metadata",
         {{"full_name", "Ada"},
          {"name", "ada"},
          {"avatar_url", "https://a/1.png"},
          {"picture", "https://a/2.png"}}}},
       true,
       "u1",
       "a@b.c",
       "Ada",
       "https://a/1.png"},
      {"empty full_name falls to name, empty avatar_url to picture",
       {{"id", "u2"},
        {"email", "b@c.d"},
        {"user_metadata",
         {{"full_name", ""}, {"name", "Bob"}, {"avatar_url", ""}, {"picture", "p.png"}}}},
       true,
       "u2",
       "b@c.d",
       "Bob",
       "p.png"},
      {"no name falls to the e-mail",
       {{"id", "u3"}, {"email", "c@d.e"}, {"user_metadata", {{"full_name", ""}}}},
       true,
       "u3",
       "c@d.e",
       "c@d.e",
       std::nullopt},
      {"a blank is a name",
       {{"id", "u4"}, {"email", "d@e.f"}, {"user_metadata", {{"full_name", " "}}}},
       true,
       "u4",
       "d@e.f",
       " ",
       std::nullopt},
      {"no e-mail at all", {{"id", "u5"}}, true, "u5", "", "", std::nullopt},
      {"non-string e-mail and metadata that is not an object",
       {{"id", "u6"}, {"email", 7}, {"user_metadata", "x"}},
       true,
       "u6",
       "",
       "",
       std::nullopt},
      {"metadata values of other types are skipped",
       {{"id", "u7"},
        {"email", "e@f.g"},
        {"user_metadata", {{"full_name", 3}, {"avatar_url", nullptr}, {"picture", "q.png"}}}},
       true,
       "u7",
       "e@f.g",
       "e@f.g",
       "q.png"},
      {"empty id is accepted", {{"id", ""}}, true, "", "", "", std::nullopt},
      {"numeric id", {{"id", 42}, {"email", "x@y.z"}}, false, "", "", "", std::nullopt},
      {"no id", {{"email", "x@y.z"}}, false, "", "", "", std::nullopt},
      {"not an object", json::array({1}), false, "", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto u = user_from_json(c.user);
    ASSERT_EQ(u.has_value(), c.usable) << c.what;
    if (!u) continue;
    EXPECT_EQ(u->id, c.id) << c.what;
    EXPECT_EQ(u->email, c.email) << c.what;
    EXPECT_EQ(u->name, c.name) << c.what;
    EXPECT_EQ(u->avatar, c.avatar) << c.what;
  }
}

TEST(AuthResultJson, TheThreeShapesAndKeyOrder) {
  User u{"u1", "a@b.c", "Ada", std::nullopt};
  AuthResult signed_in;
  signed_in.user = u;
  // The key order id, email, name, avatar is not alphabetical, so comparing dumps checks the order
  // as well as the values. A missing avatar is written as null.
  EXPECT_EQ(auth_result_to_json(signed_in).dump(),
            R"({"user":{"id":"u1","email":"a@b.c","name":"Ada","avatar":null}})");
  u.avatar = "https://a/1.png";
  signed_in.user = u;
  EXPECT_EQ(auth_result_to_json(signed_in).dump(),
            R"({"user":{"id":"u1","email":"a@b.c","name":"Ada","avatar":"https://a/1.png"}})");
  EXPECT_EQ(auth_result_to_json(auth_error_result("Nope.")).dump(),
            R"({"user":null,"error":"Nope."})");
  AuthResult confirm;
  confirm.needs_confirm = true;
  EXPECT_EQ(auth_result_to_json(confirm).dump(), R"({"user":null,"needsConfirm":true})");
  // A default result carries only the null user.
  EXPECT_EQ(auth_result_to_json(AuthResult{}).dump(), R"({"user":null})");
}

TEST(SessionFile, StoredCompactSortedAndPrivate) {
  // Two levels of folder do not exist yet, so this shows that saving creates the folders itself.
  auto dir = test::make_temp_dir("tcm-auth") / "missing" / "data";  // the first save creates it
  auto path = dir / "auth.json";
  // The server's members in its own order; the file sorts them at every level.
  json reply = json::parse(
      R"({"token_type":"bearer","refresh_token":"r1","expires_in":3600,"expires_at":1900000000,
    "access_token":"a1","user":{"role":"authenticated","id":"u1","email":"a@b.c",
    "user_metadata":{"name":"Ada","avatar_url":"x"},"app_metadata":{"providers":["email"],"provider":"email"}}})");
  auto user = save_session(path, reply);
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->name, "Ada");
  // Only access_token, expires_at, refresh_token and user are stored; token_type and expires_in
  // from the reply are left out.
  EXPECT_EQ(
      test::read_file(path),
      R"({"access_token":"a1","expires_at":1900000000,"refresh_token":"r1","user":{"app_metadata":{"provider":"email","providers":["email"]},"email":"a@b.c","id":"u1","role":"authenticated","user_metadata":{"avatar_url":"x","name":"Ada"}}})");
  EXPECT_EQ(file_mode(path), 0600u);
  // Nothing but the file is left behind in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(SessionFile, ExpiryRule) {
  auto dir = test::make_temp_dir("tcm-auth");
  auto path = dir / "auth.json";
  struct Case {
    const char* what;
    json extra;
    std::optional<uint64_t> fixed;  // else now + offset
    uint64_t offset;
  };
  // expires_at is used only when it is an unsigned integer. Otherwise expires_in is added to the
  // current time, and only when it too is an unsigned integer; else 3600 seconds are added.
  // Strings, fractions, negatives and exponent forms such as 1e2 all fall through.
  const Case cases[] = {
      {"expires_at wins over expires_in",
       {{"expires_at", 1900000000}, {"expires_in", 10}},
       1900000000,
       0},
      {"only expires_in", {{"expires_in", 120}}, std::nullopt, 120},
      {"neither", json::object(), std::nullopt, 3600},
      {"expires_in as a string", {{"expires_in", "120"}}, std::nullopt, 3600},
      {"expires_at with a fraction falls to expires_in",
       {{"expires_at", json::parse("1900000000.0")}, {"expires_in", 50}},
       std::nullopt,
       50},
      {"negative expires_at and expires_in",
       {{"expires_at", -5}, {"expires_in", -5}},
       std::nullopt,
       3600},
      {"expires_in with an exponent", {{"expires_in", json::parse("1e2")}}, std::nullopt, 3600},
  };
  for (const auto& c : cases) {
    json reply = {{"access_token", "a"}, {"refresh_token", "r"}, {"user", {{"id", "u"}}}};
    reply.update(c.extra);
    // Reading the clock before and after the save brackets the time it used, so a second ticking
    // over mid-call still passes.
    uint64_t before = unix_seconds_now();
    ASSERT_TRUE(save_session(path, reply).has_value()) << c.what;
    uint64_t after = unix_seconds_now();
    auto stored = json::parse(test::read_file(path));
    // The stored expiry must be an unsigned integer even when it was computed from expires_in.
    ASSERT_TRUE(stored["expires_at"].is_number_unsigned()) << c.what;
    uint64_t at = stored["expires_at"].get<uint64_t>();
    if (c.fixed) {
      EXPECT_EQ(at, *c.fixed) << c.what;
    } else {
      EXPECT_GE(at, before + c.offset) << c.what;
      EXPECT_LE(at, after + c.offset) << c.what;
    }
  }
}

TEST(SessionFile, UnusableRepliesWriteNothing) {
  auto dir = test::make_temp_dir("tcm-auth");
  auto path = dir / "auth.json";
  const std::string old =
      R"({"access_token":"old","expires_at":1,"refresh_token":"r","user":{"id":"u"}})";
  test::write_file(path, old);
  // A reply with no user, a non-string id, a null user or no object at all returns nothing, and
  // the existing file stays byte for byte.
  for (const json& reply : {json::parse(R"({"access_token":"a"})"),
                            json::parse(R"({"access_token":"a","user":{"id":7}})"),
                            json::parse(R"({"access_token":"a","user":null})"), json(nullptr)}) {
    EXPECT_FALSE(save_session(path, reply).has_value()) << reply.dump();
    EXPECT_EQ(test::read_file(path), old) << reply.dump();
  }
  // A reply that cannot be saved becomes the generic sign-in error result.
  auto r = auth_result_from_saved(path, json::parse(R"({"access_token":"a"})"));
  EXPECT_EQ(auth_result_to_json(r).dump(), R"({"user":null,"error":"Sign-in failed. Try again."})");
}

TEST(SessionFile, MissingTokensStoredAsNullAndOldModeNarrowed) {
  auto dir = test::make_temp_dir("tcm-auth");
  auto path = dir / "auth.json";
  test::write_file(path, "{}");
  // Widening the old file to 0644 first makes the narrowing to 0600 observable.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(save_session(path, json::parse(R"({"expires_at":5,"user":{"id":"u"}})")).has_value());
  EXPECT_EQ(test::read_file(path),
            R"({"access_token":null,"expires_at":5,"refresh_token":null,"user":{"id":"u"}})");
  EXPECT_EQ(file_mode(path), 0600u);
}

TEST(SessionFile, UnwritablePlaceStillAnswersTheUser) {
  auto dir = test::make_temp_dir("tcm-auth");
  // A plain file sits where the data folder would go, so the folder cannot be created. The save
  // still returns the user and leaves that file untouched.
  test::write_file(dir / "data", "a file where the data folder should be");
  auto user =
      save_session(dir / "data" / "auth.json",
                   json::parse(R"({"access_token":"a","user":{"id":"u","email":"e@f.g"}})"));
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->email, "e@f.g");
  EXPECT_EQ(test::read_file(dir / "data"), "a file where the data folder should be");
}

// Watches the folder while the file is written again and again: every file that appears in it,
// the temporary one included, must already be private, even with a umask that would allow all.
TEST(SessionFile, NeverReadableByOthersWhileWritten) {
  auto dir = test::make_temp_dir("tcm-auth");
  auto path = dir / "auth.json";
  int ino = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(ino, 0);
  ASSERT_GE(
      ::inotify_add_watch(ino, dir.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE),
      0);
  // Clearing the umask means any file created with default permissions would be readable by all;
  // the old mask is restored afterwards.
  mode_t old_mask = ::umask(0);

  std::atomic<bool> done{false};
  int observed = 0;
  std::vector<std::string> exposed;
  std::thread watcher([&] {
    // Aligned for inotify_event so the casts below point at properly aligned records.
    alignas(inotify_event) char buf[8192];
    while (!done) {
      pollfd p{ino, POLLIN, 0};
      // The 20 ms timeout lets the loop recheck done even when no events arrive.
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::read(ino, buf, sizeof buf);
      for (ssize_t off = 0; off < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + off);
        // Events without a name concern the watched folder itself, so only named entries are
        // checked.
        if (ev->len > 0) {
          struct stat st {};
          // stat can fail once a temporary file has already been renamed away; such events are not
          // counted.
          if (::stat((dir / ev->name).c_str(), &st) == 0) {
            ++observed;
            if (st.st_mode & 077)
              exposed.push_back(std::string(ev->name) + " " + std::to_string(st.st_mode & 0777));
          }
        }
        // Each record is variable-length: the fixed header plus len bytes of name.
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  });
  json reply = {
      {"access_token", std::string(4000, 'a')}, {"refresh_token", "r"}, {"user", {{"id", "u"}}}};
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(save_session(path, reply).has_value());
  // Gives the watcher time to read the last events before it is told to stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  done = true;
  watcher.join();
  ::umask(old_mask);
  ::close(ino);
  EXPECT_GT(observed, 0);
  // The streamed message is evaluated only when the expectation fails, so front() is never called
  // on an empty list.
  EXPECT_TRUE(exposed.empty()) << exposed.front();
  EXPECT_EQ(file_mode(path), 0600u);
}

TEST(AuthConfigDefaults, SessionFileAndTwentySecondClient) {
  // The session file is auth.json inside the data folder, the HTTP client has a 20 s total limit,
  // and the trailing slash is trimmed from the URL.
  auto cfg = make_auth_config("/tmp/tcm-data", {"https://accounts.example/", "key"});
  EXPECT_EQ(cfg.session_path, fs::path("/tmp/tcm-data/auth.json"));
  ASSERT_TRUE(cfg.http);
  EXPECT_EQ(cfg.http->total_limit(), std::chrono::milliseconds(20000));
  EXPECT_EQ(cfg.url, "https://accounts.example");
}

TEST(NowSecs, FollowsTheWallClock) {
  auto t = static_cast<uint64_t>(::time(nullptr));
  // The wall-clock seconds must equal time() read just before, or at most one second later.
  uint64_t n = unix_seconds_now();
  EXPECT_GE(n, t);
  EXPECT_LE(n, t + 1);
}

}  // namespace
}  // namespace tcm
