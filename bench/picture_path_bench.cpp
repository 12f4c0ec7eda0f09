// The cost of one picture from the X server to the LatestFrame slot, and of writing pictures
// into ffmpeg's pipe. Runs on the X display in DISPLAY, which needs a 1920x1080 monitor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "platform/x11/x11_grabber.hpp"
#include "platform/x11/x11_monitors.hpp"
#include "screen/video_frame.hpp"
#include "screen/video_pump.hpp"

namespace {

using namespace tcm;

std::optional<MonitorInfo> full_hd_monitor() {
  auto monitors = list_x11_monitors();
  if (!monitors) return std::nullopt;
  for (const auto& m : *monitors)
    if (m.width >= 1920 && m.height >= 1080) return MonitorInfo{m.name, m.x, m.y, 1920, 1080};
  return std::nullopt;
}

// Grab, cursor, scale, BT.709 NV12, copy into the slot: everything a stream does per picture.
void picture_path(benchmark::State& state, uint32_t width, uint32_t height) {
  auto monitor = full_hd_monitor();
  if (!monitor) {
    state.SkipWithError("DISPLAY has no 1920x1080 monitor");
    return;
  }
  auto grabber = X11Grabber::open(*monitor, width, height);
  if (!grabber) {
    state.SkipWithError(grabber.error().c_str());
    return;
  }
  VideoHandlerContext ctx{std::make_shared<LatestFrame>(), width, height};
  for (auto _ : state) {
    auto image = (*grabber)->grab();
    if (!image) {
      state.SkipWithError(image.error().c_str());
      return;
    }
    on_video_frame(ctx, *image, StreamOutput::screen);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(picture_path, 1080p, 1920, 1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(picture_path, 1080p_to_720p, 1280, 720)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The pump's cost per written 1080p picture, its first turn owing many pictures at once; a
// reader drains the pipe as ffmpeg would, a whole picture per read. The argument is the pipe's
// size in KiB (64 is the kernel's default).
void video_pump_per_frame(benchmark::State& state) {
  std::signal(SIGPIPE, SIG_IGN);
  constexpr size_t kBytes = 1920 * 1080 * 3 / 2;
  constexpr int64_t kFrames = 500;
  auto latest = std::make_shared<LatestFrame>();
  *latest->lock() = std::make_shared<const std::vector<uint8_t>>(kBytes, 128);
  for (auto _ : state) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    if (::fcntl(p[1], F_SETPIPE_SZ, static_cast<int>(state.range(0) * 1024)) < 0) {
      ::close(p[0]);
      ::close(p[1]);
      state.SkipWithError("the pipe cannot have that size");
      return;
    }
    VideoPumpContext ctx;
    ctx.stdin_fd.reset(p[1]);
    ctx.stop = std::make_shared<std::atomic<bool>>(false);
    ctx.latest = latest;
    ctx.fps = 1000;
    ctx.start = std::make_shared<PumpStart>(std::chrono::steady_clock::now() -
                                            std::chrono::milliseconds(2900));
    auto stop = ctx.stop;
    auto t0 = std::chrono::steady_clock::now();
    std::thread pump(video_pump, std::move(ctx));
    std::vector<uint8_t> buf(kBytes);
    size_t total = 0;
    while (total < kBytes * kFrames) {
      ssize_t n = ::read(p[0], buf.data(), buf.size());
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    auto t1 = std::chrono::steady_clock::now();
    stop->store(true);
    ::close(p[0]);
    pump.join();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  // Seconds per written picture.
  state.counters["per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Each iteration writes 500 pictures.
BENCHMARK(video_pump_per_frame)
    ->Name("video_pump/1080p_x500")
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
