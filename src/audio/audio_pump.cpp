#include "audio/audio_pump.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <thread>

#include "util/fd_write.hpp"
#include "util/unique_fd.hpp"

namespace tcm {

namespace {

using clock = std::chrono::steady_clock;
constexpr int64_t kRate = 48000;
constexpr int64_t kChunkFrames = 4800;     // 0.1 s
constexpr int64_t kSkipFrames = 3 * kRate;  // more behind than this is never written
constexpr double kLagSeconds = 0.1;         // gives the handlers time to deliver

static_assert(std::endian::native == std::endian::little,
              "the sound pipe carries little-endian floats, written as they are in memory");

UniqueFd open_pipe_for_writing(const AudioPumpContext& ctx) {
  const auto deadline = clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (ctx.stop->load()) return {};
    if (clock::now() >= deadline) return {};
    // Succeeds only once ffmpeg has opened the pipe for reading.
    int fd = ::open(ctx.sound_pipe_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::vector<float> mix_audio_chunk(const std::vector<std::shared_ptr<AudioQueue>>& queues,
                                   size_t frames) {
  std::vector<float> mix(frames * 2, 0.0f);
  for (const auto& q : queues) audio_queue_take_into(*q, mix.data(), mix.size());
  for (float& v : mix) {
    if (v < -1.0f)
      v = -1.0f;
    else if (v > 1.0f)
      v = 1.0f;
  }
  return mix;
}

void audio_pump(AudioPumpContext context) {
  // Sound queued before the pumps' start instant would sit in front of everything after it and
  // put the sound behind the picture for the whole capture.
  for (const auto& q : context.audio_queues) audio_queue_clear(*q);
  UniqueFd fd = open_pipe_for_writing(context);
  if (!fd) return;
  // Left non-blocking: a full pipe is waited on with poll(), which also watches the stop flag.
  int64_t written = 0;
  for (;;) {
    if (context.stop->load()) break;
    const double elapsed =
        std::chrono::duration<double>(clock::now() - context.pump_start).count();
    const int64_t target =
        static_cast<int64_t>(std::floor(std::max(elapsed - kLagSeconds, 0.0) * kRate));
    if (target > written + kSkipFrames) written = target;
    bool failed = false;
    while (written < target) {
      const int64_t n = std::min(target - written, kChunkFrames);
      std::vector<float> mix = mix_audio_chunk(context.audio_queues, static_cast<size_t>(n));
      if (!write_all_unless_stopped(fd.get(), mix.data(), mix.size() * sizeof(float),
                                    *context.stop)) {
        failed = true;
        break;
      }
      written += n;
    }
    if (failed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Closing our end is how ffmpeg learns that the sound has ended.
}

}  // namespace tcm
