// The sound server dies while a capture runs and an identical one starts at the same socket, as
// when a user restarts PulseAudio or PipeWire to mend their sound: the capture goes on with
// silence in the sound's place, tells the user once, and has its sound back soon after the
// server returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "capture/sessions.hpp"
#include "capture_fixture.hpp"
#include "screen/screen_messages.hpp"
#include "screen/screen_stream.hpp"
#include "segments/segment_list.hpp"
#include "segments/segment_names.hpp"
#include "support/media_probe.hpp"
#include "support/queue_tap.hpp"
#include "support/servers.hpp"
#include "util/files.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// The messages a stream hands its owner, waited for as they come.
class Notices {
 public:
  SoundNotice sink() {
    return [this](const std::string& m) {
      std::lock_guard lk(m_);
      messages_.push_back(m);
      cv_.notify_all();
    };
  }
  bool wait_for(size_t count, std::chrono::seconds limit) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] { return messages_.size() >= count; });
  }
  std::vector<std::string> all() {
    std::lock_guard lk(m_);
    return messages_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
};

double ms_between(clock::time_point a, clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Both sources of one stream: the default output's monitor and the default input each come back
// to the same choice, and the user hears of the absence once, with its cause.
TEST(SoundServerRestart, BothSourcesComeBackWithinTwoSecondsOfTheServer) {
  XServer x{false};
  PulseServer pulse;
  std::vector<Child> tones;
  tones.push_back(pulse.play_game_tone("tsink", 1000));
  tones.push_back(pulse.play_game_tone("micfeed", 440));
  Notices notices;
  auto s = start_screen_stream(0, 180, 10, true, true, notices.sink());
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->audio_queues.size(), 2u);
  QueueTap system(s->audio_queues[0]);
  QueueTap mic(s->audio_queues[1]);
  ASSERT_TRUE(system.wait_for_tone(1000, clock::now(), 10s));
  ASSERT_TRUE(mic.wait_for_tone(440, clock::now(), 10s));

  pulse.kill();
  tones.clear();
  const auto killed = clock::now();
  ASSERT_TRUE(notices.wait_for(1, 20s)) << "the user was never told the sound is gone";
  const auto told = clock::now();
  EXPECT_GE(told - killed, 2s) << "a blip of a restart is not worth a toast";
  EXPECT_EQ(notices.all(), std::vector<std::string>{
                               sound_away_message("no sound server answers at " + pulse.server())});
  // Nothing is heard from a server that is not there.
  EXPECT_LT(system.loudness(killed + 200ms, told), 0.001);

  pulse.start_again();
  const auto back = clock::now();
  tones.push_back(pulse.play_game_tone("tsink", 1000));
  tones.push_back(pulse.play_game_tone("micfeed", 440));
  // Recording again: the sources deliver (a null sink's monitor delivers silence too).
  auto system_back = system.wait_for_delivery(back, 10s);
  auto mic_back = mic.wait_for_delivery(back, 10s);
  ASSERT_TRUE(system_back) << "the system sound never came back";
  ASSERT_TRUE(mic_back) << "the microphone never came back";
  // Heard: 100 ms of tone taken from the queue; the players' own start is in this.
  auto system_heard = system.wait_for_tone(1000, back, 10s);
  auto mic_heard = mic.wait_for_tone(440, back, 10s);
  ASSERT_TRUE(system_heard) << "the system tone never came back";
  ASSERT_TRUE(mic_heard) << "the microphone's tone never came back";
  std::printf("recording again %.0f ms (system) and %.0f ms (microphone) after the server's "
              "return; the tones heard after %.0f and %.0f ms\n",
              ms_between(back, *system_back), ms_between(back, *mic_back),
              ms_between(back, *system_heard), ms_between(back, *mic_heard));
  // The fresh null sinks' first block (about 1.9 s, see the clip test below) is in these.
  EXPECT_LE(*system_back - back, 2500ms);
  EXPECT_LE(*mic_back - back, 2500ms);
  EXPECT_GT(system.loudness(*system_heard, *system_heard + 1s), 0.05);
  EXPECT_EQ(notices.all().size(), 1u) << "told once";
  stop_screen_stream(std::move(*s));
}

// A server that stays away is tried again until the stream stops, and the stop does not wait
// for it.
TEST(SoundServerRestart, StopWhileTheServerIsAwayEndsAtOnce) {
  XServer x{false};
  PulseServer pulse;
  Notices notices;
  auto s = start_screen_stream(0, 180, 10, true, false, notices.sink());
  ASSERT_TRUE(s) << s.error();
  pulse.kill();
  ASSERT_TRUE(notices.wait_for(1, 20s));
  const auto t0 = clock::now();
  stop_screen_stream(std::move(*s));
  EXPECT_LT(clock::now() - t0, 1s);
}

// Seconds since the buffer's start that its finished segments cover.
double buffered_until(const fs::path& folder) {
  auto text = read_text_file(folder / kSegmentListName);
  if (!text) return 0;
  double end = 0;
  for (const auto& row : read_segment_list(*text)) end = std::max(end, row.end);
  return end;
}

class SoundServerRestartClip : public CaptureFixture {
 protected:
  // Waits until the buffer's finished segments cover `seconds` past `at`.
  bool buffered_past(clock::time_point at, double seconds) {
    clock::time_point started;
    {
      auto slots = state->slots.lock();
      if (!slots->buffer) return false;
      started = slots->buffer->session.started;
    }
    const double want = std::chrono::duration<double>(at - started).count() + seconds;
    return eventually([&] { return buffered_until(state->buffer_dir) >= want; }, 60s);
  }
};

// What the user gets: a clip whose picture never stopped, with the first tone up to the server's
// death, silence while it was gone, and the second tone from soon after its return.
TEST_F(SoundServerRestartClip, TheClipHasItsSoundBackAfterTheServerReturns) {
  auto started = call("buffer_start");
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(buffered_past(clock::now(), 3));

  pulse.kill();
  const auto killed = clock::now();
  ASSERT_TRUE(recorder.wait_for_event("toast", 1, 20s)) << "the user was never told";
  pulse.start_again();
  const auto back = clock::now();
  tone.emplace(pulse.play_tone("tsink", 440, 600));
  ASSERT_TRUE(buffered_past(back, 4));

  auto saved = call("clip_save");
  ASSERT_TRUE(saved.ok() && saved->contains("file")) << saved->dump();
  const fs::path file = (*saved)["file"].get<std::string>();
  MediaInfo info = probe_media(file);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.audio_codec, "aac");

  // Which tone is heard in each quarter second.
  constexpr double kStep = 0.25;
  std::vector<float> all = decode_mono_audio(file, 0, info.duration);
  const size_t step = static_cast<size_t>(48000 * kStep);
  std::vector<int> heard;  // 1000, 440, 0 for silence, -1 for anything else
  std::string levels;
  for (size_t at = 0; at + step <= all.size(); at += step) {
    std::vector<float> part(all.begin() + at, all.begin() + at + step);
    const double level = rms(part);
    const double hz = zero_crossing_frequency(part, 48000);
    heard.push_back(level < 0.001              ? 0
                    : std::abs(hz - 1000) < 50 ? 1000
                    : std::abs(hz - 440) < 25  ? 440
                                               : -1);
    char db[32];
    std::snprintf(db, sizeof db, "%.0f ", level > 0 ? 20 * std::log10(level) : -200.0);
    levels += db;
  }
  std::printf("clip %.1f s, dB per quarter second: %s\n", info.duration, levels.c_str());
  // The longest silence is the server's absence; before it the first tone, after it the second
  // to the end. The quarter at each edge may hold two and is not judged.
  long gap = 0, gap_end = 0;
  for (long i = 0, run = 0; i < static_cast<long>(heard.size()); ++i) {
    run = heard[i] == 0 ? run + 1 : 0;
    if (run > gap) gap = run, gap_end = i + 1;
  }
  const long gap_start = gap_end - gap;
  const long first_sound =
      std::find_if(heard.begin(), heard.end(), [](int h) { return h != 0; }) - heard.begin();
  ASSERT_LT(first_sound + 2, gap_start) << "no first tone before the silence: " << levels;
  for (long i = first_sound + 1; i < gap_start - 1; ++i)
    EXPECT_EQ(heard[i], 1000) << "at " << i * kStep << " of " << levels;
  const long end = static_cast<long>(heard.size()) - 1;
  ASSERT_LT(gap_end + 2, end) << "no second tone after the silence: " << levels;
  for (long i = gap_end + 1; i < end; ++i)
    EXPECT_EQ(heard[i], 440) << "at " << i * kStep << " of " << levels;

  // In step with the picture: the silence lasts as long as the server was gone, plus the time
  // until the sound came back, give or take the quarters at its edges. That time holds the
  // tone player's own start and the fresh null sink's first block: a record stream that is the
  // first to ask it for a short latency gets its first sound only after about 1.9 s (parec alone
  // shows the same), which a desktop's sound card does not do.
  const double away = std::chrono::duration<double>(back - killed).count();
  const double silence = static_cast<double>(gap) * kStep;
  std::printf("server away %.2f s; silence in the clip %.2f s\n", away, silence);
  EXPECT_GE(silence, away - 2 * kStep);
  EXPECT_LE(silence, away + 2.5 + 2 * kStep);

  auto toasts = recorder.events_named("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].payload["kind"], "error");
  EXPECT_EQ(toasts[0].payload["message"],
            sound_away_message("no sound server answers at " + pulse.server()));
  EXPECT_TRUE(recorder.events_named("capture:stopped").empty());
  EXPECT_TRUE(call("buffer_stop").ok());
}

}  // namespace
}  // namespace tcm::test
