// Starting a capture against the real ffmpeg, with stand-ins (TCM_FFMPEG) where a fault must be
// made: the start check, failures after it, an encoder that comes too late, the microphone
// retry, and starts that meet a throw or a stop under way.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <sstream>
#include <thread>

#include "capture/capture_start.hpp"
#include "capture/recording.hpp"
#include "capture/replay_buffer.hpp"
#include "capture/session_stop.hpp"
#include "capture/sessions.hpp"
#include "capture/watchdog.hpp"
#include "capture_fixture.hpp"
#include "screen/screen_messages.hpp"
#include "screen/screen_stream.hpp"
#include "segments/segment_names.hpp"
#include "support/blind_display.hpp"
#include "support/media_probe.hpp"
#include "support/scoped_env.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

class CaptureStartTest : public CaptureFixture {
 protected:
  void expect_nothing_running() {
    EXPECT_EQ(call("capture_state")->dump(),
              R"({"bufferOn":false,"recording":false,"recordingStartedAt":null})");
    EXPECT_TRUE(encoders().empty());
    EXPECT_TRUE(sound_pipes().empty());
  }
  ScopedEnv env;
};

TEST_F(CaptureStartTest, EncoderThatEndsAtOnceIsAnsweredWithItsReason) {
  struct Case {
    const char* script;
    std::string answer;
  };
  const Case cases[] = {
      {"echo '[out @ 0x1] No space left on device' >&2; exit 1",
       "Capture failed: [out @ 0x1] No space left on device"},
      // No screen permission exists here: ffmpeg's own words reach the user.
      {"echo 'X11 connection NOT AUTHORIZED' >&2; exit 1",
       "Capture failed: X11 connection NOT AUTHORIZED"},
      {"printf 'cannot open: Permission denied\\n\\n' >&2; exit 1",
       "Capture failed: cannot open: Permission denied"},
      {"printf '  \\n' >&2; exit 1", "Capture stopped unexpectedly."},
  };
  int n = 0;
  for (const auto& c : cases) {
    env.set("TCM_FFMPEG", stand_in("ends-" + std::to_string(n++), c.script).c_str());
    for (const char* command : {"buffer_start", "record_start"}) {
      auto a = call(command);
      ASSERT_FALSE(a.ok()) << c.script;
      EXPECT_EQ(a.error(), c.answer) << command << ": " << c.script;
      expect_nothing_running();
    }
  }
  EXPECT_TRUE(recorder.events().empty());
}

TEST_F(CaptureStartTest, ScreenThatSendsNoPictureIsAnswered) {
  // Everything of the X server works but reading the screen.
  BlindDisplay blind(x.display());
  for (const char* command : {"buffer_start", "record_start"}) {
    auto a = call(command);
    ASSERT_FALSE(a.ok()) << command;
    EXPECT_EQ(a.error(), no_picture_message(std::getenv("DISPLAY"))) << command;  // the blind one
    expect_nothing_running();
  }
  EXPECT_GE(blind.refused(), 2);
  EXPECT_TRUE(recorder.events().empty());
}

TEST_F(CaptureStartTest, OutputThatFailsAfterTheCheckReachesTheUserWithItsReason) {
  // The real ffmpeg with an encoder option it refuses. It opens the encoder once the first
  // picture flows, within the start check or just after it, as the machine allows.
  env.set("TCM_FFMPEG",
          stand_in("bad-preset", "exec /bin/bash -c 'exec ffmpeg \"${@:1:$#-1}\" -preset "
                                 "no-such-preset \"${@: -1}\"' ffmpeg \"$@\"")
              .c_str());
  std::jthread watchdog(
      [&](std::stop_token st) { capture_watchdog(recorder.handle(), state, st); });
  size_t toasts = 0;
  for (const char* what : {"buffer", "recording"}) {
    bool buffer = std::string(what) == "buffer";
    auto a = call(buffer ? "buffer_start" : "record_start");
    std::string reason;
    if (!a.ok()) {
      reason = a.error();  // an ffmpeg that failed within the check itself
    } else {
      ASSERT_TRUE(recorder.wait_for_event("toast", toasts + 1, 30s)) << what;
      auto toast = recorder.events_named("toast")[toasts].payload;
      EXPECT_EQ(toast["kind"], "error");
      reason = toast["message"];
      ASSERT_TRUE(eventually(
          [&] {
            for (const auto& e : recorder.events_named("capture:stopped"))
              if (e.payload == json({{"what", what}})) return true;
            return false;
          },
          30s))
          << what;
      ++toasts;
    }
    EXPECT_EQ(reason.rfind("Capture failed: ", 0), 0u) << reason;
    EXPECT_NE(reason.find("no-such-preset"), std::string::npos) << reason;
    if (!buffer) {
      // A recording is held only when the failure came after the check.
      EXPECT_EQ(call("record_finish")->dump(),
                a.ok() ? R"({"error":"Couldn't save recording: Recording was empty."})"
                       : R"({"error":"Not recording."})");
    }
    expect_nothing_running();
  }
}

TEST_F(CaptureStartTest, EncoderLaterThanTheSoundWindowIsReportedStopped) {
  // Starts (and opens the sound pipe) only after the pump's 10-second window has passed.
  env.set("TCM_FFMPEG",
          stand_in("late", "exec perl -e 'sleep 12; exec @ARGV' ffmpeg \"$@\"").c_str());
  auto a = call("buffer_start");
  ASSERT_TRUE(a.ok()) << a.error();
  std::jthread watchdog(
      [&](std::stop_token st) { capture_watchdog(recorder.handle(), state, st); });
  ASSERT_TRUE(recorder.wait_for_event("capture:stopped", 1, 60s));
  EXPECT_EQ(recorder.events_named("capture:stopped")[0].payload, json({{"what", "buffer"}}));
  EXPECT_FALSE(fs::exists(state->buffer_dir));
  expect_nothing_running();
}

TEST_F(CaptureStartTest, StartThatThrowsLeavesLaterStartsAndStopsWorking) {
  for (const char* kind : {"buffer", "recording"}) {
    bool buffer = std::string(kind) == "buffer";
    auto throwing = [&]() -> Answer {
      auto fail = []() -> Result<BufferSession> { throw std::bad_alloc(); };
      auto fail_rec = []() -> Result<RecordingSession> { throw std::bad_alloc(); };
      auto none = [](const auto&) { return Answer(nlohmann::ordered_json(nullptr)); };
      if (buffer)
        return start_into_slot(recorder.handle(), *state, &CaptureSlots::buffer, none, fail);
      return start_into_slot(recorder.handle(), *state, &CaptureSlots::recording, none, fail_rec);
    };
    EXPECT_THROW(throwing(), std::bad_alloc) << kind;

    auto start = call_async(buffer ? "buffer_start" : "record_start");
    ASSERT_EQ(start.wait_for(60s), std::future_status::ready) << kind << " start is wedged";
    ASSERT_TRUE(start.get().ok()) << kind;
    EXPECT_EQ(encoders().size(), 1u);
    auto stop = call_async(buffer ? "buffer_stop" : "record_finish");
    ASSERT_EQ(stop.wait_for(60s), std::future_status::ready) << kind << " stop is wedged";
    EXPECT_TRUE(stop.get().ok()) << kind;
    expect_nothing_running();
  }
}

TEST_F(CaptureStartTest, StartDuringAStopKeepsItsBuffer) {
  ASSERT_TRUE(call("buffer_start").ok());
  ASSERT_TRUE(wait_for_file(state->buffer_dir / segment_file_name(0), 30s));
  auto pids = encoders();
  ASSERT_EQ(pids.size(), 1u);
  // A stopped encoder keeps the stop busy until its deadline.
  ASSERT_EQ(::kill(pids[0], SIGSTOP), 0);
  auto stop = call_async("buffer_stop");
  ASSERT_TRUE(eventually([&] { return !state->slots.lock()->buffer; }, 10s));
  auto start = call_async("buffer_start");
  ASSERT_EQ(start.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(stop.wait_for(0s), std::future_status::ready) << "the start waited for the stop";
  ASSERT_TRUE(start.get().ok());
  EXPECT_TRUE(stop.get().ok());

  // The new buffer keeps its folder and goes on writing into it.
  ASSERT_EQ(encoders().size(), 1u);
  EXPECT_NE(encoders()[0], pids[0]);
  ASSERT_TRUE(wait_for_file(state->buffer_dir / segment_file_name(1), 30s));
  auto buffer_alive = [&] {
    auto slots = state->slots.lock();
    return slots->buffer && session_is_running(slots->buffer->session);
  };
  EXPECT_TRUE(buffer_alive());
  EXPECT_TRUE(call("buffer_stop").ok());
  expect_nothing_running();
}

class NoMicrophone : public CaptureFixture {
 protected:
  NoMicrophone() : CaptureFixture(PulseServer::Options{48000, false}) {}
};

TEST_F(NoMicrophone, RetryWithoutTheMicrophoneAndNoSystemSoundRunsWithoutSound) {
  fs::path log = make_temp_dir("tcm-args") / "args";
  ScopedEnv env;
  env.set("TCM_FFMPEG",
          stand_in("logging", "printf '%s\\n' \"$@\" > '" + log.string() + "'\nexec ffmpeg \"$@\"")
              .c_str());
  {
    auto slots = state->slots.lock();
    slots->settings.micAudio = true;
    slots->settings.systemAudio = false;
  }
  auto a = call("buffer_start");
  ASSERT_TRUE(a.ok()) << a.error();
  auto toasts = recorder.events_named("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].payload["message"], kMicrophoneOffMessage);
  EXPECT_TRUE(sound_pipes().empty()) << "no sound, no pipe";

  std::vector<std::string> args;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  EXPECT_NE(std::find(args.begin(), args.end(), "-an"), args.end());
  EXPECT_EQ(std::find(args.begin(), args.end(), "f32le"), args.end()) << "no sound input";

  ASSERT_TRUE(wait_for_file(state->buffer_dir / segment_file_name(1), 30s));
  MediaInfo info = probe_media(state->buffer_dir / segment_file_name(0));
  EXPECT_EQ(info.video_codec, "h264");
  EXPECT_EQ(info.audio_codec, "");
  EXPECT_TRUE(call("buffer_stop").ok());
  fs::remove_all(log.parent_path());
}

}  // namespace
}  // namespace tcm::test

namespace tcm::test {
namespace {

// No sound server at all, as on a desktop whose sound never started: the start says so, in the
// words it always used and with the cause; a microphone that cannot be had is left out with a
// toast that names the same cause instead of blaming a missing microphone.
TEST_F(CaptureStartTest, NoSoundServerIsNamedAsTheCause) {
  pulse.kill();
  const std::string cause = "no sound server answers at " + pulse.server();
  struct Case {
    bool system, mic;
    std::optional<std::string> refused;  // the start's error; none when it runs
    std::vector<std::string> toasts;
  };
  const Case cases[] = {
      {true,
       false,
       "Couldn't attach to the sound stream. No sound server answers at " + pulse.server() + ".",
       {}},
      {true,
       true,
       "Couldn't attach to the sound stream. No sound server answers at " + pulse.server() + ".",
       {}},
      {false,
       true,
       std::nullopt,
       {"Microphone is off: " + cause +
        ". Check that the sound server runs and lets Tolvecam record, then start again."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("system ") + (c.system ? "on" : "off") + ", microphone " +
                 (c.mic ? "on" : "off"));
    {
      auto slots = state->slots.lock();
      slots->settings.systemAudio = c.system;
      slots->settings.micAudio = c.mic;
    }
    recorder.clear();
    auto a = call("buffer_start");
    std::vector<std::string> toasts;
    for (const auto& t : recorder.events_named("toast")) toasts.push_back(t.payload["message"]);
    EXPECT_EQ(toasts, c.toasts);
    if (c.refused) {
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(a.error(), *c.refused);
      expect_nothing_running();
    } else {
      ASSERT_TRUE(a.ok()) << a.error();
      EXPECT_TRUE(state->slots.lock()->buffer);
      EXPECT_TRUE(sound_pipes().empty()) << "no sound, no pipe";
      EXPECT_TRUE(call("buffer_stop").ok());
      expect_nothing_running();
    }
  }
}

}  // namespace
}  // namespace tcm::test
