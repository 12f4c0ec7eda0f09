// The computer's sound in a capture is every other program's and never the program's own:
// streams that carry the program's mark are left out from their first moment, other programs'
// streams are heard as they start, and as they move away from the output and back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "screen/screen_stream.hpp"
#include "support/queue_tap.hpp"
#include "support/servers.hpp"
#include "support/tone_player.hpp"
#include "support/wait.hpp"

namespace tcm::test {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// A sine from ffmpeg has an rms of 0.088; the server mixes in floats, so a tone left out is not
// there at all.
constexpr double kHeard = 0.05;
constexpr double kAbsent = 0.001;

// On PulseAudio, and on PipeWire's PulseAudio server as a PipeWire desktop has it.
struct OwnSoundTest : ::testing::TestWithParam<bool> {
  XServer x{false};
  PulseServer pulse{PulseServer::Options{.with_mic = false, .pipewire = GetParam()}};
  std::vector<Child> tones;

  // The server's index of the stream that plays `hz`'s player, once it plays.
  std::string stream_of(const Child& player) {
    std::string index;
    wait_until(
        [&] {
          auto list = pulse.pactl({"list", "sink-inputs"});
          const std::string pid =
              "application.process.id = \"" + std::to_string(player.pid()) + "\"";
          const size_t at = list.out.find(pid);
          if (at == std::string::npos) return false;
          const size_t head = list.out.rfind("Sink Input #", at);
          index = list.out.substr(head + 12, list.out.find('\n', head) - head - 12);
          return true;
        },
        10s);
    return index;
  }

  // Whether the server shows the stream `input` on the output `sink` within 10 s. PulseAudio moves
  // a stream at once; PipeWire leaves the move to its session manager, which on a loaded machine
  // was seen to leave a stream where it was for many seconds.
  bool shown_on(const std::string& input, const std::string& sink) {
    const std::string sinks = pulse.pactl({"list", "short", "sinks"}).out;
    const size_t at = sinks.find("\t" + sink + "\t");
    if (at == std::string::npos) return false;
    const size_t line = sinks.rfind('\n', at);
    const std::string index = sinks.substr(line == std::string::npos ? 0 : line + 1,
                                           at - (line == std::string::npos ? 0 : line + 1));
    return wait_until(
        [&] {
          const std::string inputs = "\n" + pulse.pactl({"list", "short", "sink-inputs"}).out;
          return inputs.find("\n" + input + "\t" + index + "\t") != std::string::npos;
        },
        10s);
  }
};

TEST_P(OwnSoundTest, OtherProgramsAreHeardAndTheProgramsOwnNever) {
  tones.push_back(pulse.play_game_tone("tsink", 440));
  tones.push_back(pulse.play_own_tone("tsink", 1000));
  ASSERT_FALSE(stream_of(tones[0]).empty());
  ASSERT_FALSE(stream_of(tones[1]).empty());
  auto s = start_screen_stream(0, 180, 10, true, false);
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->audio_queues.size(), 1u);
  QueueTap tap(s->audio_queues[0]);
  auto heard = tap.wait_for_level(440, kHeard, clock::now(), 10s);
  ASSERT_TRUE(heard) << "the other program's tone is captured";
  EXPECT_GT(tap.tone_level(440, *heard, *heard + 1s), kHeard);
  EXPECT_LT(tap.tone_level(1000, *heard, *heard + 1s), kAbsent) << "the program's own tone";

  // Started during the capture: another program's is heard from then on, ours not even for
  // its first moment.
  const auto started = clock::now();
  tones.push_back(pulse.play_game_tone("tsink", 700));
  tones.push_back(pulse.play_own_tone("tsink", 1500));
  ASSERT_FALSE(stream_of(tones[2]).empty());
  ASSERT_FALSE(stream_of(tones[3]).empty());
  auto joined = tap.wait_for_level(700, kHeard, started, 5s);
  ASSERT_TRUE(joined) << "the new stream of another program is not heard";
  EXPECT_LE(*joined - started, 1500ms);
  EXPECT_LT(tap.tone_level(1500, started, *joined + 1s), kAbsent) << "the program's new stream";
  EXPECT_GT(tap.tone_level(440, *joined, *joined + 1s), kHeard) << "the first stream went on";
  stop_screen_stream(std::move(*s));
}

// A stream moved to another output is not heard there, and is heard again once it comes back.
TEST_P(OwnSoundTest, AStreamMovedAwayAndBackIsHeardAgain) {
  ASSERT_EQ(pulse
                .pactl({"load-module", "module-null-sink", "sink_name=phones", "rate=48000",
                        "channels=2"})
                .status,
            0);
  tones.push_back(pulse.play_game_tone("tsink", 440));
  const std::string input = stream_of(tones[0]);
  ASSERT_FALSE(input.empty());
  auto s = start_screen_stream(0, 180, 10, true, false);
  ASSERT_TRUE(s) << s.error();
  QueueTap tap(s->audio_queues[0]);
  ASSERT_TRUE(tap.wait_for_tone(440, clock::now(), 10s));

  ASSERT_EQ(pulse.pactl({"move-sink-input", input, "phones"}).status, 0);
  if (!shown_on(input, "phones")) GTEST_SKIP() << "the server did not move the stream away";
  const auto away = clock::now();
  EXPECT_LT(tap.tone_level(440, away + 600ms, away + 1600ms), kAbsent)
      << "a stream on another output is heard";

  ASSERT_EQ(pulse.pactl({"move-sink-input", input, "tsink"}).status, 0);
  if (!shown_on(input, "tsink")) GTEST_SKIP() << "the server did not move the stream back";
  const auto back = clock::now();
  auto heard = tap.wait_for_tone(440, back, 10s);
  ASSERT_TRUE(heard) << "the stream is not heard after it came back";
  EXPECT_LE(*heard - back, 1500ms);
  EXPECT_GT(tap.tone_level(440, *heard, *heard + 1s), kHeard);
  stop_screen_stream(std::move(*s));
}

// A paused stream holds no other sound back, and is heard again as it plays on.
TEST_P(OwnSoundTest, APausedStreamHoldsNothingBackAndIsHeardAgainWhenItPlaysOn) {
  TonePlayer player("tsink", 440);
  tones.push_back(pulse.play_game_tone("tsink", 700));
  ASSERT_FALSE(stream_of(tones[0]).empty());
  auto s = start_screen_stream(0, 180, 10, true, false);
  ASSERT_TRUE(s) << s.error();
  QueueTap tap(s->audio_queues[0]);
  ASSERT_TRUE(tap.wait_for_level(440, kHeard, clock::now(), 10s));

  ASSERT_TRUE(player.pause(true));
  const auto paused = clock::now();
  // Every 100 ms of the pause the other program is heard whole.
  for (auto t = paused + 300ms; t < paused + 1500ms; t += 100ms) {
    EXPECT_GT(tap.tone_level(700, t - 100ms, t), kHeard) << "a hole in the other program's sound";
    EXPECT_LT(tap.tone_level(440, t - 100ms, t), kAbsent) << "the paused stream is heard";
  }

  ASSERT_TRUE(player.pause(false));
  const auto resumed = clock::now();
  auto heard = tap.wait_for_level(440, kHeard, resumed, 10s);
  ASSERT_TRUE(heard) << "the stream is not heard after it played on";
  EXPECT_LE(*heard - resumed, 1500ms);
  EXPECT_GT(tap.tone_level(700, *heard, *heard + 500ms), kHeard);
  stop_screen_stream(std::move(*s));
}

INSTANTIATE_TEST_SUITE_P(Servers, OwnSoundTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PipeWire" : "PulseAudio"; });

}  // namespace
}  // namespace tcm::test
