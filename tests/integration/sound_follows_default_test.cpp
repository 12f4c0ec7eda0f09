// A capture's sound follows the user to another output or input chosen as the default while it
// runs, as when headphones are plugged in, without a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "screen/screen_stream.hpp"
#include "support/media_probe.hpp"
#include "support/servers.hpp"

namespace tcm::test {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// Empties a queue every 10 ms, as the pump would, keeping the left channel with the time each
// piece was taken.
class QueueTap {
 public:
  explicit QueueTap(std::shared_ptr<AudioQueue> q) : q_(std::move(q)), thread_([this] { run(); }) {}
  ~QueueTap() {
    stop_ = true;
    thread_.join();
  }
  // The left channel of what was taken in (from, to].
  std::vector<float> taken(clock::time_point from, clock::time_point to) {
    std::lock_guard lk(m_);
    std::vector<float> out;
    for (const auto& [at, left] : pieces_)
      if (at <= to && at > from) out.insert(out.end(), left.begin(), left.end());
    return out;
  }
  // The frequency heard in the 100 ms taken up to `until` (0 for silence).
  double frequency_before(clock::time_point until) {
    std::vector<float> window = taken(until - 100ms, until);
    return rms(window) < 0.01 ? 0 : zero_crossing_frequency(window, 48000);
  }
  // Waits until 100 ms taken wholly after `after` carry `hz`; answers when they did.
  std::optional<clock::time_point> wait_for_tone(double hz, clock::time_point after,
                                                 std::chrono::seconds limit) {
    auto end = clock::now() + limit;
    while (clock::now() < end) {
      auto now = clock::now();
      if (now - 100ms >= after && std::abs(frequency_before(now) - hz) < hz * 0.05) return now;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  // The frequencies of the 100 ms windows from `from` to `to`, once all of it has been taken.
  std::vector<double> frequencies(clock::time_point from, clock::time_point to) {
    wait_until(to);
    std::vector<double> out;
    for (auto t = from + 100ms; t <= to; t += 100ms) out.push_back(frequency_before(t));
    return out;
  }
  // The loudness of what was taken from `from` to `to`, once all of it has been taken.
  double loudness(clock::time_point from, clock::time_point to) {
    wait_until(to);
    return rms(taken(from, to));
  }

 private:
  static void wait_until(clock::time_point t) {
    while (clock::now() < t + 20ms) std::this_thread::sleep_for(10ms);
  }
  void run() {
    while (!stop_) {
      std::vector<float> left;
      {
        std::lock_guard lk(q_->lock);
        for (size_t i = 0; i < q_->samples.size(); i += 2) left.push_back(q_->samples[i]);
        q_->samples.clear();
      }
      {
        std::lock_guard lk(m_);
        pieces_.emplace_back(clock::now(), std::move(left));
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  std::shared_ptr<AudioQueue> q_;
  std::mutex m_;
  std::vector<std::pair<clock::time_point, std::vector<float>>> pieces_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct SoundFollowTest : ::testing::Test {
  XServer x{false};
  PulseServer pulse;
  std::vector<Child> tones;

  // A tone played as a game plays its sound, with a short buffer. (A player with a 2 s buffer
  // makes a null sink render 2 s at a time, and a recording moved there waits for the next lot.)
  void play(const std::string& sink, int hz) {
    tones.emplace_back(std::vector<std::string>{
                           "ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                           "sine=frequency=" + std::to_string(hz) + ":sample_rate=48000", "-t", "600",
                           "-buffer_duration", "40", "-f", "pulse", "-device", sink, "tone"},
                       std::map<std::string, std::string>{{"PULSE_SERVER", pulse.server()}});
  }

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
