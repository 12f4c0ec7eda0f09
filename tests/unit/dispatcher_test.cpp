/*
 * Drives invoke_handler as the window's command channel does: each Invocation carries a command
 * name, JSON arguments and a callback that receives the Answer. Dispatch holds one shared AppState
 * and a test::Recorder, and call() blocks until the callback fulfils a promise. The tests cover
 * exact name matching, argument checks and the kind of error each refusal keeps, fixed JSON
 * answers, and commands queued behind a held main lock that must answer in order without blocking
 * the calling thread.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "app/dispatcher.hpp"
#include "support/recorder.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

// Each test builds its own Dispatch, so state is fresh, and a test can reset it to null to
// simulate a missing state.
struct Dispatch {
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  test::Recorder recorder;

  // Runs one invocation and waits for its answer; nothing when the name is not handled.
  std::optional<Answer> call(const std::string& command, nlohmann::json args) {
    std::promise<Answer> p;
    auto f = p.get_future();
    // The callback refers to p by reference. That holds only because call waits on f.get() before
    // p goes out of scope.
    Invocation inv{command, std::move(args), [&p](Answer a) { p.set_value(std::move(a)); }};
    // A false return means no handler took the name. The callback will then never run, so nothing
    // waits on f.
    if (!invoke_handler(DispatchContext{state, recorder.handle(), nullptr}, std::move(inv)))
      return std::nullopt;
    return f.get();
  }
};

// Case, a trailing space, a missing underscore and the empty name are each unknown.
TEST(Dispatcher, NamesMatchExactly) {
  Dispatch d;
  for (const char* name : {"App_info", "app_info ", "appinfo", "", "APP_INFO"})
    EXPECT_FALSE(d.call(name, nlohmann::json::object()).has_value()) << name;
  EXPECT_TRUE(d.call("app_info", nlohmann::json::object()).has_value());
}

// A missing state is still handled, and the answer carries an error instead of nothing.
TEST(Dispatcher, MissingStateIsRejected) {
  Dispatch d;
  d.state.reset();
  auto a = d.call("settings_get", nlohmann::json::object());
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(a->ok());
}

// The missing-patch error names both the argument and the command. Because the refusal comes
// before the handler runs, settings.json is never written.
TEST(Dispatcher, ArgumentRules) {
  test::TempHome home;
  Dispatch d;
  d.state->data_dir = home.data_dir();
  // A missing patch is refused before the handler runs: no file appears.
  auto missing = d.call("settings_set", nlohmann::json::object());
  ASSERT_TRUE(missing.has_value());
  ASSERT_FALSE(missing->ok());
  EXPECT_NE(missing->error().find("patch"), std::string::npos);
  EXPECT_NE(missing->error().find("settings_set"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json"));

  // Extra keys are ignored; a null patch is a value like any other.
  auto extra = d.call("settings_set", {{"patch", nullptr}, {"unused", 5}});
  ASSERT_TRUE(extra.has_value());
  EXPECT_TRUE(extra->ok());
}

// optional_string_arg fails only on a value that is not a string. A null or absent key is an empty
// optional. string_arg needs a string to be present.
TEST(Dispatcher, CallArgumentTypes) {
  CommandCall c{"library_reveal", {{"name", 5}, {"s", "x"}, {"n", nullptr}}, nullptr, {}, nullptr};
  EXPECT_FALSE(c.optional_string_arg("name").ok());
  EXPECT_FALSE(c.optional_string_arg("n")->has_value());
  EXPECT_FALSE(c.optional_string_arg("absent")->has_value());
  EXPECT_EQ(**c.optional_string_arg("s"), "x");
  EXPECT_FALSE(c.string_arg("name").ok());
  EXPECT_FALSE(c.string_arg("n").ok());
  EXPECT_FALSE(c.string_arg("absent").ok());
  EXPECT_EQ(*c.string_arg("s"), "x");
}

// The expected text fixes the key order as well as the platform and version values.
TEST(Dispatcher, AppInfoKeysInOrder) {
  Dispatch d;
  d.state->clips_dir = "/home/u/Documents/Tolvecam/Recordings";
  auto a = d.call("app_info", nlohmann::json::object());
  ASSERT_TRUE(a.has_value() && a->ok());
  EXPECT_EQ(
      (*a)->dump(),
      R"({"clipsDir":"/home/u/Documents/Tolvecam/Recordings","platform":"linux","version":"0.2.0"})");
}

TEST(Dispatcher, CaptureStateWithNothingRunning) {
  Dispatch d;
  auto a = d.call("capture_state", nlohmann::json::object());
  ASSERT_TRUE(a.has_value() && a->ok());
  // With nothing running, recordingStartedAt is null, not a number.
  EXPECT_EQ(a->value().dump(), R"({"bufferOn":false,"recording":false,"recordingStartedAt":null})");
}

// Configured only when both values are non-empty and neither is the placeholder text, which is
// checked in the URL and in the key.
TEST(Dispatcher, AuthConfiguredNeedsBothValuesWithoutPlaceholder) {
  struct C {
    const char* url;
    const char* key;
    bool configured;
  };
  for (auto c : {C{"https://abc.supabase.co", "eyJ.a.b", true},
                 C{"https://YOUR-PROJECT.supabase.co", "eyJ", false},
                 C{"https://abc.supabase.co", "YOUR-ANON-KEY", false}, C{"", "eyJ", false},
                 C{"https://abc.supabase.co", "", false}}) {
    Dispatch d;
    d.state->auth.url = c.url;
    d.state->auth.anon_key = c.key;
    auto a = d.call("auth_configured", nlohmann::json::object());
    ASSERT_TRUE(a.has_value() && a->ok());
    EXPECT_EQ(**a, c.configured) << c.url << " " << c.key;
  }
}

// The dispatching thread is the window's: it must not wait while a clip cut holds the main
// lock, and a call must not overtake an earlier one that waits for that lock.
TEST(Dispatcher, CommandsWaitForTheMainLockOffTheCallingThreadInOrder) {
  test::TempHome home;
  Dispatch d;
  d.state->data_dir = home.data_dir();
  std::promise<void> held, release;
  // Takes the main lock and keeps it for up to 30 s, so every command dispatched below meets a
  // held lock.
  std::thread holder([&] {
    auto slots = d.state->slots.lock();
    held.set_value();
    // A dispatcher that waits for the lock holds the test no longer than this.
    release.get_future().wait_for(std::chrono::seconds(30));
  });
  // Dispatching starts only after the lock is known to be held; otherwise a command could finish
  // before the holder took the lock.
  held.get_future().wait();

  const std::vector<std::string> sent = {"capture_state", "app_info", "settings_set",
                                         "auth_configured", "settings_get"};
  std::mutex m;
  std::vector<std::string> answered;
  std::promise<void> all;
  for (const auto& name : sent) {
    // settings_set gets fps 30, and the last check reads that value back to show the queued call
    // ran.
    nlohmann::json args = name == "settings_set" ? nlohmann::json{{"patch", {{"fps", 30}}}}
                                                 : nlohmann::json::object();
    Invocation inv{name, args, [&, name](Answer a) {
                     EXPECT_TRUE(a.ok()) << name << ": " << a.error();
                     std::lock_guard<std::mutex> lk(m);
                     answered.push_back(name);
                     // The last answer to arrive fulfils all, which the wait after release depends
                     // on.
                     if (answered.size() == sent.size()) all.set_value();
                   }};
    // invoke_handler has to return while the lock is held; if it waited for the lock here, this
    // thread would hang until the holder's 30 s ran out.
    ASSERT_TRUE(
        invoke_handler(DispatchContext{d.state, d.recorder.handle(), nullptr}, std::move(inv)));
  }
  {
    std::lock_guard<std::mutex> lk(m);
    // answered.front() is evaluated only when the expectation fails, that is, when the list is not
    // empty.
    EXPECT_TRUE(answered.empty()) << "answered while the main lock was held: " << answered.front();
  }
  release.set_value();
  holder.join();
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The order of the answers must match the order sent, so a later call never overtakes an earlier
  // one that waited for the lock.
  EXPECT_EQ(answered, sent);
  // The lock is taken again here, once the holder has released it and been joined.
  EXPECT_EQ(d.state->slots.lock()->settings.fps, 30u);
}

// The kind of a refused call reaches the answer, from an at-once route or a task's coroutine.
TEST(Dispatcher, RefusalsKeepTheirKind) {
  // Each row is one refusal: a missing or wrongly typed argument gives invalid_input, and a
  // missing state gives internal.
  struct Case {
    const char* command;
    nlohmann::json args;
    bool with_state;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"settings_set", nlohmann::json::object(), true, ErrorKind::invalid_input},
      {"library_rename", {{"name", "a.mp4"}}, true, ErrorKind::invalid_input},
      {"library_reveal", {{"name", 5}}, true, ErrorKind::invalid_input},
      {"hotkeys_pause", {{"paused", "yes"}}, true, ErrorKind::invalid_input},
      {"auth_sign_in", {{"email", "ada@example.com"}}, true, ErrorKind::invalid_input},
      {"auth_reset_password", {{"email", nullptr}}, true, ErrorKind::invalid_input},
      {"settings_get", nlohmann::json::object(), false, ErrorKind::internal},
  };
  for (const Case& c : cases) {
    Dispatch d;
    // Only the settings_get row runs without state.
    if (!c.with_state) d.state.reset();
    auto a = d.call(c.command, c.args);
    ASSERT_TRUE(a.has_value()) << c.command;
    ASSERT_FALSE(a->ok()) << c.command;
    EXPECT_EQ(a->error_kind(), c.kind) << c.command;
  }
}

}  // namespace
}  // namespace tcm
