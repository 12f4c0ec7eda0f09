// An error's kind is set where the error is made and comes through unchanged wherever it is
// passed on: the early returns, the blocking pool, a failed capture start (the dispatcher's
// answers are in dispatcher_test). A caught failure leaves its trace line.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <stdexcept>

#include "app/library_commands.hpp"
#include "app/status.hpp"
#include "capture/capture_start.hpp"
#include "capture/live_recordings.hpp"
#include "capture/replay_buffer.hpp"
#include "library/library_files.hpp"
#include "library/library_names.hpp"
#include "platform/shell/asset_path.hpp"
#include "platform/shortcuts/accelerator.hpp"
#include "support/await.hpp"
#include "support/recorder.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "util/os_error.hpp"

namespace tcm {
namespace {

// Every loop below makes one error of each of these kinds and checks that it arrives with that
// same kind, so the tests cover each kind rather than a sample.
constexpr ErrorKind kAllKinds[] = {ErrorKind::invalid_input, ErrorKind::not_found, ErrorKind::busy,
                                   ErrorKind::failed_outside, ErrorKind::internal};

// TRY takes the value out of the Result or leaves plus_one at once with the error, so for a failed
// input the +1 never runs and the caller gets the error back.
Result<int> plus_one(Result<int> in) {
  int v = TRY(std::move(in));
  return v + 1;
}

// The Status form of the early return: a failed input leaves at TRY, so only an ok input reaches
// ok_status().
Status passed_on(Status in) {
  TRY(in);
  return ok_status();
}

// Coroutine twin of plus_one, using CO_TRY in place of TRY; the test drives it through
// test::await_on so both paths face the same checks.
asio::awaitable<Result<int>> co_plus_one(Result<int> in) {
  int v = CO_TRY(std::move(in));
  co_return v + 1;
}

// Turns success into nullopt and failure into its kind, so one EXPECT_EQ can check "no error" and
// "error of kind K" alike.
template <typename T>
std::optional<ErrorKind> kind_of(const Result<T>& r) {
  if (r) return std::nullopt;
  return r.error_kind();
}

TEST(ErrorKinds, EarlyReturnsKeepTextAndKind) {
  // One runtime serves every await_on in this test.
  Runtime rt(1, 1);
  for (ErrorKind kind : kAllKinds) {
    SCOPED_TRACE(error_kind_name(kind));
    // The same Error is handed to plus_one, co_plus_one and passed_on as their failed input, so
    // all three must keep both its text and its kind.
    Error e = make_error(kind, "why");
    for (const Result<int>& r : {plus_one(e), test::await_on(rt, co_plus_one(e))}) {
      // ASSERT ends the test before error_kind() and error() would be read from a result that
      // holds a value.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error_kind(), kind);
      EXPECT_EQ(r.error(), "why");
    }
    EXPECT_EQ(kind_of(passed_on(e)), kind);
  }
  // The success paths: 1 comes back as 2 from both functions, and an ok Status passes through, so
  // the macros leave early only on errors.
  EXPECT_EQ(*plus_one(1), 2);
  EXPECT_EQ(*test::await_on(rt, co_plus_one(1)), 2);
  EXPECT_TRUE(passed_on(ok_status()).ok());
}

TEST(ErrorKinds, BlockingPoolKeepsTheJobsKind) {
  Runtime rt(1, 1);
  for (ErrorKind kind : kAllKinds) {
    // The job reports its failure as a returned Result; run_blocking must carry that kind back
    // through the awaitable unchanged.
    auto job = [kind]() -> Result<int> { return make_error(kind, "from the job"); };
    auto r = test::await_on(rt, run_blocking(rt.blocking_pool(), std::move(job)));
    EXPECT_EQ(kind_of(r), kind) << error_kind_name(kind);
  }
  // A job that throws is this program's fault.
  auto throws = []() -> int { throw std::runtime_error("boom"); };
  // The thrown exception must come back as an error of kind internal rather than escape await_on.
  EXPECT_EQ(kind_of(test::await_on(rt, run_blocking(rt.blocking_pool(), std::move(throws)))),
            ErrorKind::internal);
}

// The start that fails answers with its error, and so do the starts that waited for it.
TEST(ErrorKinds, FailedCaptureStartAnswersWithItsKind) {
  test::Recorder recorder;
  AppState state;
  for (ErrorKind kind : kAllKinds) {
    SCOPED_TRACE(error_kind_name(kind));
    std::shared_ptr<CaptureStart> seen;
    // The starter locks the slots itself, so start_into_slot must call it without holding that
    // lock.
    Answer answer = start_into_slot(
        recorder.handle(), state, &CaptureSlots::buffer,
        [](const BufferSession&) { return Answer(nlohmann::ordered_json(nullptr)); },
        [&]() -> Result<BufferSession> {
          // Taken from inside the starter, while the start is still under way, to get the shared
          // CaptureStart that any starts waiting for it would read.
          seen = state.slots.lock()->buffer.start_under_way();
          return make_error(kind, "no start");
        });
    EXPECT_EQ(kind_of(answer), kind);
    ASSERT_TRUE(seen);
    // The shared start's answer, which waiting starts read, carries the starter's kind as well,
    // not just the caller's answer.
    EXPECT_EQ(kind_of(seen->answer.get()), kind);
    EXPECT_FALSE(state.slots.lock()->buffer.start_under_way());
  }
}

// Errors made from input, missing files and held locks say so.
TEST(ErrorKinds, MadeWithTheirCause) {
  auto dir = test::make_temp_dir("tcm-kinds");
  const auto scope = dir / "scope";
  test::write_file(scope / "page.html", "<p>");
  test::write_file(dir / "outside.html", "<p>");
  auto asset = [&](const std::string& path) { return kind_of(resolve_asset_path(path, scope)); };
  // Kept outside the case lambda so the first lock stays alive while the second attempt on the
  // same path is made.
  std::optional<Result<RecordingFileLock>> held;
  struct Case {
    const char* what;
    std::function<std::optional<ErrorKind>()> run;
    std::optional<ErrorKind> kind;
  };
  const Case cases[] = {
      {"clip name", [] { return kind_of(validate_clip_name("../x.mp4")); },
       ErrorKind::invalid_input},
      {"hotkey", [] { return kind_of(parse_accelerator("Ctrl+")); }, ErrorKind::invalid_input},
      {"asset escape", [&] { return asset("/%zz"); }, ErrorKind::invalid_input},
      {"asset segment", [&] { return asset(scope.string() + "/..%2Fx"); },
       ErrorKind::invalid_input},
      {"asset outside", [&] { return asset(dir.string() + "/outside.html"); },
       ErrorKind::invalid_input},
      {"asset missing", [&] { return asset(scope.string() + "/gone.html"); }, ErrorKind::not_found},
      {"asset found", [&] { return asset(scope.string() + "/page.html"); }, std::nullopt},
      {"text file missing", [&] { return kind_of(read_text_file(dir / "gone.txt")); },
       ErrorKind::not_found},
      {"text file not UTF-8",
       [&] {
         // The case name says these bytes are not valid UTF-8; read_text_file must report
         // invalid_input for them, not not_found.
         test::write_file(dir / "bad.txt", "\xff\xfe");
         return kind_of(read_text_file(dir / "bad.txt"));
       },
       ErrorKind::invalid_input},
      {"recording locked",
       [&] {
         // The first lock must succeed; the second on the same file must then report busy.
         held.emplace(lock_new_recording_file(dir / "rec.mkv"));
         EXPECT_TRUE(held->ok());
         return kind_of(lock_new_recording_file(dir / "rec.mkv"));
       },
       ErrorKind::busy},
      {"os refusal", [] { return std::optional(os_error(EACCES).kind); },
       ErrorKind::failed_outside},
  };
  // Each case runs once, in the listed order, and its label names it on failure.
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.kind) << c.what;
  std::filesystem::remove_all(dir);
}

// A failure the program goes on without leaves one line on standard error; one expected while the
// window closes only under TCM_DEBUG.
TEST(CaughtFailures, LeaveATraceLine) {
  AppState state;
  AppHandle app;
  app.emit = [](const std::string&, const nlohmann::json&) {
    throw std::runtime_error("window gone");
  };
  // The thrown value is an int rather than a std::exception, which tests the trace line's wording
  // for exceptions of any type.
  app.open = [](const std::string&) -> std::optional<std::string> { throw 5; };
  struct Case {
    const char* debug;
    std::function<void()> run;
    std::string line;
  };
  const Case cases[] = {
      {nullptr, [&] { emit_toast(app, "hi", "info"); }, ""},
      {"1", [&] { emit_toast(app, "hi", "info"); },
       "tolvecam: sending the \"toast\" event failed: window gone\n"},
      {nullptr, [&] { (void)library_reveal(state, app, std::nullopt); },
       "tolvecam: showing the clips in the file manager failed: an exception that is not "
       "std::exception\n"},
  };
  for (const Case& c : cases) {
    test::ScopedEnv env;
    env.set("TCM_DEBUG", c.debug);
    // Standard error is captured around the call alone, so the expected text must match the whole
    // output, newline included, and an empty string means nothing was printed.
    testing::internal::CaptureStderr();
    c.run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << (c.debug ? "debug" : "quiet");
  }
}

}  // namespace
}  // namespace tcm
