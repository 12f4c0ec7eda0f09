// Starts the replay buffer again and again while a 1 kHz tone plays into the default output,
// saves a 30 s clip from each start and counts the breaks in the clip's tone: runs of silence
// longer than 1 ms and jumps of phase. Prints the start's answer time beside them. Meant to run
// under bench/sound_under_load.sh, which keeps every core busy meanwhile.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/command_rig.hpp"
#include "support/media_probe.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

struct ToneBreaks {
  int silences = 0;     // runs of more than 48 near-zero samples
  int phase_jumps = 0;  // places where the wave stops repeating itself one period later
  double amplitude = 0;
  std::vector<double> at;  // seconds into the clip, of each break
};

// A 1 kHz tone at 48 kHz repeats every 48 samples; a gap or a dropped or doubled sample shows as
// a sample far from the one a period earlier. AAC's own error is a few thousandths of the peak.
ToneBreaks find_breaks(const std::vector<float>& s) {
  ToneBreaks out;
  constexpr size_t kPeriod = 48;
  constexpr size_t kEdge = 4800;  // the first and last 0.1 s carry the encoder's ramps
  if (s.size() < 4 * kEdge) return out;
  float peak = 0;
  for (size_t i = kEdge; i + kEdge < s.size(); ++i) peak = std::max(peak, std::fabs(s[i]));
  out.amplitude = peak;
  const float quiet = 0.02f * peak;
  const float jump = 0.25f * peak;
  size_t run = 0;
  size_t last_break = 0;
  auto note = [&](size_t i) {
    if (last_break != 0 && i - last_break < 4800) return false;  // one break, not its echo
    last_break = i;
    out.at.push_back(static_cast<double>(i) / 48000.0);
    return true;
  };
  for (size_t i = kEdge; i + kEdge < s.size(); ++i) {
    run = std::fabs(s[i]) < quiet ? run + 1 : 0;
    if (run == kPeriod + 1 && note(i)) ++out.silences;
    if (std::fabs(s[i] - s[i - kPeriod]) > jump && note(i)) ++out.phase_jumps;
  }
  return out;
}

void print_break_times(const ToneBreaks& breaks, double offset) {
  for (size_t i = 0; i < breaks.at.size() && i < 8; ++i)
    std::printf("%s%.3f s", i ? ", " : " at ", breaks.at[i] + offset);
  std::printf("\n");
  std::fflush(stdout);
}

// With TCM_DEBUG set the pump copies what it writes into the pipe to `tap`: breaks found there
// are the capture's own, at seconds of the sound since the pump's start, which the "[sound]"
// trace lines' frame numbers place. The first 3 s hold the start's silence.
void report_pipe_breaks(int run, const fs::path& tap) {
  std::string bytes = read_file(tap);
  std::vector<float> left;
  std::vector<float> stereo(bytes.size() / 4);
  std::memcpy(stereo.data(), bytes.data(), stereo.size() * 4);
  for (size_t i = 3 * 96000; i + 1 < stereo.size(); i += 2) left.push_back(stereo[i]);
  ToneBreaks breaks = find_breaks(left);
  std::printf("run %d: the pipe carried %.1f s: %d silences, %d phase jumps", run,
              static_cast<double>(stereo.size()) / 96000, breaks.silences, breaks.phase_jumps);
  print_break_times(breaks, 3);
  fs::remove(tap);
}

struct Bench {
  XServer x;
  PulseServer pulse;
  TempHome home;
  CommandRig rig{home, Settings{.clipSeconds = 30,
                                .sourceId = "screen:1",
                                .resolution = "720p",
                                .fps = 30,
                                .systemAudio = true,
                                .micAudio = false}};

  Bench() { ::signal(SIGPIPE, SIG_IGN); }
  Answer call(const std::string& command) { return rig.call(command); }
};

// A tone long enough for every run, played with a deep buffer and, where the system allows, at
// the sound server's real-time priority, as a game's sound thread would be: under the load a
// player at ordinary priority now and then runs dry itself, and a break in the tone is then
// not the capture's. The player's own underruns are counted apart from `log`.
Child play_steady_tone(const PulseServer& pulse, const fs::path& dir, int seconds,
                       const fs::path& log) {
  fs::path raw = dir / "tone.f32";
  run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
               "sine=frequency=1000:sample_rate=48000", "-t", std::to_string(seconds), "-ac", "2",
               "-f", "f32le", raw.string()});
  return Child({"sh", "-c",
                "rt=; chrt -r 5 true 2>/dev/null && rt='chrt -r 5'; exec $rt pacat --server=" +
                    pulse.server() +
                    " --playback -v -d tsink --raw --format=float32le --rate=48000 "
                    "--channels=2 --latency-msec=1000 " +
                    raw.string() + " 2>" + log.string()});
}

int player_underruns(const fs::path& log) {
  std::string text = read_file(log);
  int n = 0;
  for (size_t at = text.find("underrun"); at != std::string::npos;
       at = text.find("underrun", at + 1))
    ++n;
  return n;
}

int run(int runs, int wait_seconds) {
  Bench b;
  const fs::path player_log = b.home.root() / "player.log";
  Child tone =
      play_steady_tone(b.pulse, b.home.root(), runs * (wait_seconds + 15) + 30, player_log);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the tone is flowing before any start
  int total_breaks = 0;
  int player_dry = 0;
  std::vector<double> answers;
  for (int r = 1; r <= runs; ++r) {
    fs::path tap = b.home.root() / ("tap" + std::to_string(r) + ".f32");
    ::setenv("TCM_SOUND_TAP", tap.c_str(), 1);
    auto t0 = clock::now();
    Answer started = b.call("buffer_start");
    double answer_ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
    if (!started.ok()) {
      std::printf("run %d: buffer_start failed: %s\n", r, started.error().c_str());
      return 2;
    }
    answers.push_back(answer_ms);
    std::this_thread::sleep_for(std::chrono::seconds(wait_seconds));
    Answer saved = b.call("clip_save");
    if (!saved.ok() || !saved->contains("file")) {
      std::printf("run %d: clip_save failed: %s\n", r,
                  saved.ok() ? saved->dump().c_str() : saved.error().c_str());
      return 2;
    }
    fs::path file = (*saved)["file"].get<std::string>();
    double duration = (*saved)["duration"].get<double>();
    auto samples = decode_mono_audio(file, 0, duration + 1);
    ToneBreaks breaks = find_breaks(samples);
    total_breaks += breaks.silences + breaks.phase_jumps;
    std::printf("run %d: start answered in %.0f ms; clip %.1f s, tone peak %.3f; %d silences, %d "
                "phase jumps",
                r, answer_ms, duration, breaks.amplitude, breaks.silences, breaks.phase_jumps);
    print_break_times(breaks, 0);
    // The next run starts the buffer again; one that did not stop would not be measured.
    if (Answer stopped = b.call("buffer_stop"); !stopped.ok()) {
      std::printf("run %d: buffer_stop failed: %s\n", r, stopped.error().c_str());
      return 2;
    }
    if (fs::exists(tap)) report_pipe_breaks(r, tap);
    if (int n = player_underruns(player_log); n > player_dry) {
      std::printf("run %d: the player itself ran dry %d times\n", r, n - player_dry);
      player_dry = n;
    }
  }
  std::sort(answers.begin(), answers.end());
  std::printf("start answer: median %.0f ms, min %.0f ms, max %.0f ms; breaks in all clips: %d; "
              "the player ran dry %d times\n",
              answers[answers.size() / 2], answers.front(), answers.back(), total_breaks,
              player_dry);
  return 0;
}

}  // namespace
}  // namespace tcm::test

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  int wait_seconds = argc > 2 ? std::atoi(argv[2]) : 33;
  return tcm::test::run(runs, wait_seconds);
}
