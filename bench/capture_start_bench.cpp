// How long a capture start takes to answer, and how long after the call ffmpeg writes its first
// output (what a start that waited for that output would answer after). Runs on the X display in
// DISPLAY and the sound server of PULSE_SERVER (its default sink is the system sound).
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "capture/session_start.hpp"
#include "capture/session_stop.hpp"
#include "platform/paths.hpp"
#include "segments/segment_names.hpp"

namespace {

using namespace tcm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void capture_start(benchmark::State& state, bool sound) {
  std::signal(SIGPIPE, SIG_IGN);
  CaptureConfig config;
  config.resolution = "720p";
  config.encoder = "libx264";
  config.fps = 30;
  config.system_audio = sound;
  const fs::path folder = temp_dir() / "tcm-start-bench";
  double first_output_seconds = 0;
  for (auto _ : state) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto t0 = Clock::now();
    auto session = start_capture_session(config, segment_output_args(folder.string(), 8));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!session) {
      state.SkipWithError(session.error().c_str());
      break;
    }
    // The segment muxer opens its first file when ffmpeg opens its output.
    while (!fs::exists(folder / segment_file_name(0)) &&
           Clock::now() - t0 < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    first_output_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    stop_capture_session(std::move(*session));
  }
  state.counters["first_output_ms"] =
      benchmark::Counter(first_output_seconds * 1000.0 /
                         static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
  fs::remove_all(folder);
}
BENCHMARK_CAPTURE(capture_start, with_sound, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK_CAPTURE(capture_start, without_sound, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace
