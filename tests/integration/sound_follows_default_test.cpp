// A capture's sound follows the user to another output or input chosen as the default while it
// runs, as when headphones are plugged in, without a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "screen/screen_stream.hpp"
#include "support/media_probe.hpp"
#include "support/queue_tap.hpp"
#include "support/servers.hpp"

namespace tcm::test {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

struct SoundFollowTest : ::testing::Test {
  XServer x{false};
  PulseServer pulse;
  std::vector<Child> tones;

  void play(const std::string& sink, int hz) { tones.push_back(pulse.play_game_tone(sink, hz)); }

  void load(const std::string& module_args) {
    std::vector<std::string> args{"load-module"};
    for (size_t at = 0; at != std::string::npos;) {
      size_t space = module_args.find(' ', at);
      args.push_back(module_args.substr(at, space == std::string::npos ? space : space - at));
      at = space == std::string::npos ? space : space + 1;
    }
    ASSERT_EQ(pulse.pactl(args).status, 0) << module_args;
  }
};

// Headphones: the default output changes and the playing tone moves with it. Within a second the
// capture hears the tone again, now from the new output, whose monitor alone carries it.
TEST_F(SoundFollowTest, SystemSoundMovesToTheNewDefaultOutput) {
  load("module-null-sink sink_name=phones rate=48000 channels=2");
  play("tsink", 1000);
  auto s = start_screen_stream(0, 180, 10, true, false);
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->audio_queues.size(), 1u);
  QueueTap tap(s->audio_queues[0]);
  ASSERT_TRUE(tap.wait_for_tone(1000, clock::now(), 10s)) << "the first output's tone is captured";
  auto inputs = pulse.pactl({"list", "short", "sink-inputs"});
  ASSERT_EQ(inputs.status, 0);
  const std::string tone_input = inputs.out.substr(0, inputs.out.find('\t'));

  auto switched = clock::now();
  ASSERT_EQ(pulse.pactl({"set-default-sink", "phones"}).status, 0);
  ASSERT_EQ(pulse.pactl({"move-sink-input", tone_input, "phones"}).status, 0);
  // What was taken up to 0.2 s after the switch may still be the old output's.
  auto heard = tap.wait_for_tone(1000, switched + 200ms, 10s);
  ASSERT_TRUE(heard) << "the tone never came back";
  EXPECT_LE(*heard - switched, 1100ms);
  // It stays there: the old output's monitor is silent now.
  EXPECT_GT(tap.loudness(*heard, *heard + 1s), 0.05);
  stop_screen_stream(std::move(*s));
}

// The same for the microphone; a monitor made the default input is never taken for it.
TEST_F(SoundFollowTest, MicrophoneMovesToTheNewDefaultInputButNeverToAMonitor) {
  load("module-null-sink sink_name=micfeed2 rate=48000 channels=1");
  load("module-virtual-source source_name=vmic2 master=micfeed2.monitor");
  play("micfeed", 440);
  play("micfeed2", 1000);
  play("tsink", 700);
  auto s = start_screen_stream(0, 180, 10, false, true);
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->audio_queues.size(), 1u);
  QueueTap tap(s->audio_queues[0]);
  ASSERT_TRUE(tap.wait_for_tone(440, clock::now(), 10s)) << "the first input's tone is captured";

  // While a monitor is the default input, whatever the server does with the recording, the
  // computer's own output is not heard as the microphone.
  auto to_monitor = clock::now();
  ASSERT_EQ(pulse.pactl({"set-default-source", "tsink.monitor"}).status, 0);
  for (double hz : tap.frequencies(to_monitor, to_monitor + 600ms))
    EXPECT_GT(std::abs(hz - 700), 50) << "the output's monitor was recorded as the microphone";

  auto switched = clock::now();
  ASSERT_EQ(pulse.pactl({"set-default-source", "vmic2"}).status, 0);
  auto heard = tap.wait_for_tone(1000, switched + 200ms, 10s);
  ASSERT_TRUE(heard) << "the new input's tone never came";
  EXPECT_LE(*heard - switched, 1100ms);
  // It stays there: the old output's monitor is silent now.
  EXPECT_GT(tap.loudness(*heard, *heard + 1s), 0.05);
  stop_screen_stream(std::move(*s));
}

}  // namespace
}  // namespace tcm::test
