// Stops that end on time whatever ffmpeg does: an encoder that is alive but reads nothing more
// (here SIGSTOPped) must neither hold a command nor leave a thread, child or descriptor behind.
#include <signal.h>

#include <cstdio>
#include <thread>

#include "capture/sessions.hpp"
#include "capture/watchdog.hpp"
#include "capture_fixture.hpp"
#include "process/child_process.hpp"
#include "segments/segment_names.hpp"
#include "support/media_probe.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The whole stop, from the command to its answer, kill of the encoder included.
constexpr auto kStopBound = 11s;

struct StoppedEncoderCase {
  const char* name;
  const char* start;
  const char* stop;
};

class StoppedEncoder : public CaptureFixture,
                       public ::testing::WithParamInterface<StoppedEncoderCase> {};

TEST_P(StoppedEncoder, StopAnswersOnTimeAndLeavesNothing) {
  const auto& c = GetParam();
  // Children are forked by one thread that lives as long as the process: let it exist first.
  ASSERT_TRUE(run_to_end(ProcessCommand{"true", {}}));
  const size_t threads_before = thread_count();
  const size_t fds_before = open_fd_count();

  auto started = call(c.start);
  ASSERT_TRUE(started.ok()) << started.error();
  bool recording = std::string(c.start) == "record_start";
  fs::path output = recording ? state->slots.lock()->recording->mkv_path
                              : state->buffer_dir / segment_file_name(0);
  // The encoder has both inputs and writes: both pumps feed it.
  ASSERT_TRUE(
      eventually([&] { return fs::exists(output) && fs::file_size(output) > 100000; }, 30s));
  auto pids = encoders();
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(::kill(pids[0], SIGSTOP), 0);

  auto t0 = Clock::now();
  auto answer = call_async(c.stop);
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready) << c.stop << " never answered";
  auto took = Clock::now() - t0;
  std::printf("%s with a stopped encoder answered in %.2f s\n", c.stop,
              std::chrono::duration<double>(took).count());
  EXPECT_LT(took, kStopBound);
  auto a = answer.get();
  ASSERT_TRUE(a.ok()) << a.error();

  if (recording) {
    // What the encoder had written before it stopped is still saved; the Matroska file goes
    // only once its MP4 exists.
    ASSERT_TRUE(a->contains("file")) << a->dump();
    fs::path file = (*a)["file"].get<std::string>();
    EXPECT_TRUE(probe_media(file).ok) << file;
    EXPECT_FALSE(fs::exists(output));
  } else {
    EXPECT_TRUE(a->is_null()) << a->dump();
    EXPECT_FALSE(fs::exists(state->buffer_dir));
  }
  EXPECT_EQ(call("capture_state")->dump(),
            R"({"bufferOn":false,"recording":false,"recordingStartedAt":null})");
  EXPECT_TRUE(encoders().empty());
  EXPECT_NE(::kill(pids[0], 0), 0) << "the encoder is killed and reaped";
  EXPECT_TRUE(sound_pipes().empty());
  // ffmpeg's standard-error reader ends once the killed encoder's pipe closes.
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }, 10s))
      << thread_count() << " threads, " << threads_before << " before";
  EXPECT_TRUE(eventually([&] { return open_fd_count() <= fds_before; }, 10s))
      << open_fd_count() << " descriptors, " << fds_before << " before";
}

INSTANTIATE_TEST_SUITE_P(
    Captures, StoppedEncoder,
    ::testing::Values(StoppedEncoderCase{"Buffer", "buffer_start", "buffer_stop"},
                      StoppedEncoderCase{"Recording", "record_start", "record_finish"}),
    [](const auto& info) { return std::string(info.param.name); });

// An encoder that lives but writes nothing more: a buffer is stopped and removed, a recording
// is reported once and kept for the page to finish with what it wrote; both say why.
class StalledCapture : public CaptureFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(StalledCapture, WatchdogReportsACaptureThatWritesNothingMore) {
  const bool buffer = std::string(GetParam()) == "buffer";
  ASSERT_TRUE(call(buffer ? "buffer_start" : "record_start").ok());
  fs::path output =
      buffer ? state->buffer_dir / segment_file_name(0) : state->slots.lock()->recording->mkv_path;
  // Past its headers: pictures and sound are in it.
  ASSERT_TRUE(eventually(
      [&] {
        std::error_code ec;
        return fs::file_size(output, ec) > 100000 && !ec;
      },
      30s));
  auto pids = encoders();
  ASSERT_EQ(pids.size(), 1u);
  // Alive, but its output stops growing.
  ASSERT_EQ(::kill(pids[0], SIGSTOP), 0);
  // The watchdog's looks, as often as the test likes.
  CaptureGrowth growth;
  ASSERT_TRUE(eventually(
      [&] {
        check_captures(recorder.handle(), *state, growth);
        return !recorder.events_named("capture:stopped").empty();
      },
      60s));
  EXPECT_EQ(recorder.events_named("capture:stopped")[0].payload, json({{"what", GetParam()}}));
  auto toasts = recorder.events_named("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].payload,
            json({{"message", "Capture failed: the encoder wrote nothing for 10 s."},
                  {"kind", "error"}}));
  // Told once, though the next look finds it as still as before.
  check_captures(recorder.handle(), *state, growth);
  EXPECT_EQ(recorder.events_named("capture:stopped").size(), 1u);
  EXPECT_EQ(recorder.events_named("toast").size(), 1u);

  if (buffer) {
    EXPECT_FALSE(state->slots.lock()->buffer);
    EXPECT_FALSE(fs::exists(state->buffer_dir));
    EXPECT_TRUE(encoders().empty());
    return;
  }
  EXPECT_EQ((*call("capture_state"))["recording"], true);
  auto saved = call("record_finish");
  ASSERT_TRUE(saved.ok() && saved->contains("file")) << saved->dump();
  EXPECT_TRUE(probe_media((*saved)["file"].get<std::string>()).ok);
  EXPECT_TRUE(encoders().empty());
}

INSTANTIATE_TEST_SUITE_P(Captures, StalledCapture, ::testing::Values("buffer", "recording"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tcm::test
