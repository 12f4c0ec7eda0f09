// A clip save from request to answer (cut, thumbnail, duration, metadata) out of a 1080p60 buffer
// at 12 Mb/s with sound, and the ffmpeg runs it is made of, one by one. The buffer folder is
// made once per process from five encoded seconds looped by stream copy, laid out as the
// buffer's ffmpeg lays it out; the segment being written is the newest one, left out of the list.
//   tolvecam_bench --benchmark_filter='clip_save|clip_step'
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/app_state.hpp"
#include "capture/capture_session.hpp"
#include "capture/clip_save.hpp"
#include "capture/replay_buffer.hpp"
#include "capture/sessions.hpp"
#include "ffargs/ffmpeg_args.hpp"
#include "ffargs/library_args.hpp"
#include "library/clip_thumbnail.hpp"
#include "library/library_files.hpp"
#include "library/mp4_duration.hpp"
#include "process/ffmpeg_process.hpp"
#include "segments/segment_names.hpp"
#include "util/files.hpp"

namespace {

using namespace tcm;
namespace fs = std::filesystem;

const fs::path kRoot =
    fs::temp_directory_path() / ("tolvecam-clip-bench-" + std::to_string(::getpid()));

struct RemoveRootAtExit {
  ~RemoveRootAtExit() {
    std::error_code ec;
    fs::remove_all(kRoot, ec);
  }
} remove_root_at_exit;

fs::path bench_root() {
  fs::create_directories(kRoot);
  return kRoot;
}

// Five seconds as the buffer encodes them: x264 at 12 Mb/s with a key frame every second, AAC.
Result<fs::path> five_seconds() {
  static const Result<fs::path> made = []() -> Result<fs::path> {
    fs::path out = bench_root() / "five.ts";
    ArgList args = {"-hide_banner",
                    "-loglevel",
                    "error",
                    "-nostats",
                    "-y",
                    "-f",
                    "lavfi",
                    "-i",
                    "testsrc2=size=1920x1080:rate=60",
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=frequency=440:sample_rate=48000",
                    "-t",
                    "5"};
    append_args(args, audio_args_with_sound());
    append_args(args, {"-ac", "2"});
    append_args(args, encoder_args("libx264", 12000000, 60));
    append_args(args, {"-f", "mpegts", out.string()});
    auto r = run_ffmpeg(args);
    if (!r) return Error{r.error()};
    return out;
  }();
  return made;
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

// A buffer folder for `clip_seconds`, holding enough segments for the longest clip it allows.
Result<fs::path> buffer_folder(uint32_t clip_seconds) {
  static std::map<uint32_t, Result<fs::path>> made;
  if (auto it = made.find(clip_seconds); it != made.end()) return it->second;
  auto keep = [&](Result<fs::path> r) {
    return made.insert_or_assign(clip_seconds, std::move(r)).first->second;
  };
  auto source = five_seconds();
  if (!source) return Error{source.error()};
  uint32_t ring = segment_ring_size(clip_seconds);
  fs::path folder = bench_root() / ("buffer-" + std::to_string(clip_seconds));
  fs::create_directories(folder);
  // Loops of five seconds: the whole ring plus one more segment, so it has wrapped once.
  ArgList args = {"-hide_banner",
                  "-loglevel",
                  "error",
                  "-nostats",
                  "-y",
                  "-stream_loop",
                  std::to_string(ring),
                  "-i",
                  source->string(),
                  "-map",
                  "0",
                  "-c",
                  "copy",
                  "-f",
                  "segment",
                  "-segment_time",
                  "5",
                  "-segment_format",
                  "mpegts",
                  "-segment_wrap",
                  std::to_string(ring),
                  "-segment_list",
                  (folder / kSegmentListName).string(),
                  "-segment_list_type",
                  "csv",
                  "-segment_list_size",
                  std::to_string(ring + 8),
                  (folder / kSegmentPattern).string()};
  auto r = run_ffmpeg(args);
  if (!r) return keep(Error{r.error()});
  // The newest segment is the one being written: not listed yet.
  auto list = read_text_file(folder / kSegmentListName);
  if (!list) return keep(Error{list.error()});
  std::string text = *list;
  text.pop_back();
  text.erase(text.rfind('\n') + 1);
  auto written = write_file_atomic(folder / kSegmentListName, text);
  if (!written) return keep(Error{written.error()});
  // The buffer wrote its segments over minutes, long written back when a clip is saved: the disk
  // writes of this quick copy are finished first, or they run during the first saves.
  sync_folder(folder);
  return keep(folder);
}

struct BenchState {
  AppState state;
  explicit BenchState(const fs::path& folder, uint32_t clip_seconds) {
    state.clips_dir = bench_root() / "Recordings";
    fs::create_directories(state.clips_dir);
    auto slots = state.slots.lock();
    slots->settings.clipSeconds = clip_seconds;
    slots->buffer.store(std::make_unique<BufferSession>(
        BufferSession{CaptureSession{}, folder, segment_ring_size(clip_seconds)}));
  }
};

void remove_clip(const fs::path& clips_dir, const std::string& file) {
  std::error_code ec;
  fs::path clip = file;
  fs::remove(clip, ec);
  fs::remove(clips_dir / ".thumbs" / (clip.filename().string() + ".jpg"), ec);
}

// CPU seconds of the ffmpeg runs ended so far and of this process: the part of a save's time that
// does not depend on how busy the machine is.
double cpu_so_far() {
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
         seconds(children.ru_stime);
}

void clip_save(benchmark::State& bench, uint32_t clip_seconds) {
  auto folder = buffer_folder(clip_seconds);
  if (!folder) {
    bench.SkipWithError(folder.error().c_str());
    return;
  }
  BenchState s(*folder, clip_seconds);
  double cpu = 0;
  for (auto _ : bench) {
    const double before = cpu_so_far();
    auto saved = cut_clip(s.state);
    cpu += cpu_so_far() - before;
    bench.PauseTiming();
    if (!saved) {
      bench.SkipWithError(saved.error().c_str());
      break;
    }
    if ((*saved)["duration"].is_null()) bench.SkipWithError("no duration");
    remove_clip(s.state.clips_dir, (*saved)["file"].get<std::string>());
    bench.ResumeTiming();
  }
  // Every thread of this process counts, so an otherwise idle process is assumed.
  bench.counters["cpu_ms_all_processes"] =
      benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(clip_save, 30s, 30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK_CAPTURE(clip_save, 10min, 600)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);

// The steps of the 30 s save, each on its own: where the time goes.
void clip_step(benchmark::State& bench, int step) {
  auto folder = buffer_folder(30);
  if (!folder) {
    bench.SkipWithError(folder.error().c_str());
    return;
  }
  BenchState s(*folder, 30);
  auto saved = cut_clip(s.state);
  if (!saved) {
    bench.SkipWithError(saved.error().c_str());
    return;
  }
  std::string clip = (*saved)["file"];
  std::string thumb = (bench_root() / "step.jpg").string();
  for (auto _ : bench) {
    switch (step) {
      case 0: benchmark::DoNotOptimize(run_ffmpeg({"-version"})); break;
      case 1: benchmark::DoNotOptimize(run_ffmpeg(thumbnail_args(clip, thumb))); break;
      case 2:
        benchmark::DoNotOptimize(run_to_end(ffmpeg_command(duration_probe_args(clip))));
        break;
      case 3: benchmark::DoNotOptimize(mp4_header_duration(clip)); break;
      case 4: benchmark::DoNotOptimize(write_clip_thumbnail(clip, thumb)); break;
    }
  }
  remove_clip(s.state.clips_dir, clip);
}
BENCHMARK_CAPTURE(clip_step, ffmpeg_start, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK_CAPTURE(clip_step, thumbnail_from_clip, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK_CAPTURE(clip_step, thumbnail_in_process, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK_CAPTURE(clip_step, duration_probe, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK_CAPTURE(clip_step, duration_from_header, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace
