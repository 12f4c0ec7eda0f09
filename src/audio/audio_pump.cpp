#include "audio/audio_pump.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "util/fd_write.hpp"
#include "util/sound_priority.hpp"
#include "util/sound_trace.hpp"
#include "util/unique_fd.hpp"

namespace tcm {

namespace {

using clock = std::chrono::steady_clock;
constexpr int64_t kRate = 48000;
constexpr int64_t kChunkFrames = 4800;  // 0.1 s
constexpr int64_t kLeadInFrames = 2;
constexpr int64_t kSkipFrames = 3 * kRate;  // more behind than this is never written
constexpr double kLagSeconds = 0.1;         // gives the handlers time to deliver
// How long a source that is late beyond its margin may hold the sound back. A busy machine
// holds up the sound server's deliveries for a few hundred milliseconds now and then, and they
// then come all at once; silence in their place would be a click. A source that stays dry
// longer is given up on, so a device that went quiet cannot stop the sound for good.
constexpr auto kLateSourceWait = std::chrono::milliseconds(500);
// About 2.7 s of sound: an ffmpeg held up by a busy machine leaves the sound waiting in the pipe
// rather than in the queues, whose bound would drop it. The system's limit for a user's pipe.
constexpr int kPipeBytes = 1 << 20;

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

// Debug trace of the pacing: late turns and waits on a full pipe at once, the queues' depth
// every few seconds.
struct PumpTrace {
  clock::time_point last_turn{};
  clock::time_point next_report{};
  size_t min_depth = SIZE_MAX, max_depth = 0;
  double longest_turn_gap = 0, longest_write = 0;

  void turn(const AudioPumpContext& ctx, int64_t written, int64_t target) {
    const auto now = clock::now();
    if (last_turn != clock::time_point{}) {
      const double gap = std::chrono::duration<double>(now - last_turn).count();
      longest_turn_gap = std::max(longest_turn_gap, gap);
      if (gap > 0.03)
        sound_trace("pump: woke %.1f ms after its last turn, at frame %lld, %lld frames due",
                    gap * 1000, static_cast<long long>(written),
                    static_cast<long long>(target - written));
    }
    last_turn = now;
    for (const auto& q : ctx.audio_queues) {
      size_t depth = q->lock()->samples.size() / 2;
      min_depth = std::min(min_depth, depth);
      max_depth = std::max(max_depth, depth);
    }
    if (now < next_report) return;
    if (next_report != clock::time_point{})
      sound_trace("pump: at frame %lld; queued %zu..%zu frames, turns up to %.1f ms apart, "
                  "writes up to %.1f ms",
                  static_cast<long long>(written), min_depth, max_depth, longest_turn_gap * 1000,
                  longest_write * 1000);
    next_report = now + std::chrono::seconds(5);
    min_depth = SIZE_MAX;
    max_depth = 0;
    longest_turn_gap = longest_write = 0;
  }

  void wrote(clock::time_point began, int64_t written, int64_t frames) {
    const double took = std::chrono::duration<double>(clock::now() - began).count();
    longest_write = std::max(longest_write, took);
    if (took > 0.02)
      sound_trace("pump: the pipe was full for %.1f ms writing frames %lld..%lld", took * 1000,
                  static_cast<long long>(written), static_cast<long long>(written + frames));
  }
};

// With TCM_DEBUG, TCM_SOUND_TAP may name a file that gets a copy of everything written to the
// pipe: a break found there is ours, one found only in the clip came after the pipe.
FILE* open_sound_tap() {
  const char* path = std::getenv("TCM_SOUND_TAP");
  return sound_trace_enabled() && path ? std::fopen(path, "wb") : nullptr;
}

// Frames every source can give before one runs dry.
int64_t frames_ready(const std::vector<std::shared_ptr<AudioQueue>>& queues) {
  size_t ready = SIZE_MAX;
  for (const auto& q : queues) ready = std::min(ready, audio_queue_frames_ready(*q));
  return static_cast<int64_t>(std::min<size_t>(ready, INT64_MAX));
}

}  // namespace

std::vector<float> mix_audio_chunk(const std::vector<std::shared_ptr<AudioQueue>>& queues,
                                   size_t frames, size_t due_frames) {
  std::vector<float> mix(frames * 2, 0.0f);
  for (const auto& q : queues) audio_queue_take_into(*q, mix.data(), mix.size(), due_frames * 2);
  for (float& v : mix) {
    if (v < -1.0f) v = -1.0f;
    else if (v > 1.0f) v = 1.0f;
  }
  return mix;
}

void audio_pump(AudioPumpContext context) {
  // Turns that come late under load are sound that reaches the queues' bound or ffmpeg late.
  raise_sound_thread_priority();
  UniqueFd fd = open_pipe_for_writing(context);
  if (!fd) return;
  ::fcntl(fd.get(), F_SETPIPE_SZ, kPipeBytes);  // the default 64 KiB when refused
  // ffmpeg looks at the first bytes of each input as it opens it, before it reads the first
  // picture and so before the start is fixed: two frames of silence (0.04 ms) let it go on.
  const std::vector<float> lead_in(2 * kLeadInFrames, 0.0f);
  if (!write_all_unless_stopped(fd.get(), lead_in.data(), lead_in.size() * sizeof(float),
                                *context.stop))
    return;
  std::optional<clock::time_point> fixed;
  while (!(fixed = context.start->get())) {
    if (context.stop->load()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const clock::time_point pump_start = *fixed;
  // Sound queued before the start would sit in front of everything after it and put the sound
  // behind the picture for the whole capture.
  for (const auto& q : context.audio_queues) audio_queue_clear(*q);
  sound_trace("pump: the pipe opened, the start fixed %.1f ms ago at %.3f",
              std::chrono::duration<double, std::milli>(clock::now() - pump_start).count(),
              std::chrono::duration<double>(pump_start.time_since_epoch()).count());
  FILE* tap = open_sound_tap();
  PumpTrace trace;
  const bool tracing = sound_trace_enabled();
  // Left non-blocking: a full pipe is waited on with poll(), which also watches the stop flag.
  int64_t written = kLeadInFrames;
  std::optional<clock::time_point> held_since;  // a late source holds the sound back
  for (;;) {
    if (context.stop->load()) break;
    const double elapsed = std::chrono::duration<double>(clock::now() - pump_start).count();
    const int64_t target =
        static_cast<int64_t>(std::floor(std::max(elapsed - kLagSeconds, 0.0) * kRate));
    if (tracing) trace.turn(context, written, target);
    if (target > written + kSkipFrames) {
      sound_trace("pump: %lld frames behind, skipped", static_cast<long long>(target - written));
      written = target;
    }
    bool failed = false;
    while (written < target) {
      int64_t n = std::min(target - written, kChunkFrames);
      if (const int64_t ready = frames_ready(context.audio_queues); ready < n) {
        const auto now = clock::now();
        if (!held_since) {
          held_since = now;
          sound_trace("pump: a late source holds the sound back at frame %lld, %lld due",
                      static_cast<long long>(written + ready),
                      static_cast<long long>(target - written - ready));
        }
        if (now - *held_since < kLateSourceWait) {
          n = ready;
          if (n == 0) break;
        } else {
          sound_trace("pump: a source stayed dry, silence in its place from frame %lld",
                      static_cast<long long>(written + ready));
        }
      } else {
        held_since.reset();
      }
      std::vector<float> mix = mix_audio_chunk(context.audio_queues, static_cast<size_t>(n),
                                               static_cast<size_t>(target - written));
      const auto began = clock::now();
      if (!write_all_unless_stopped(fd.get(), mix.data(), mix.size() * sizeof(float),
                                    *context.stop)) {
        failed = true;
        break;
      }
      if (tracing) trace.wrote(began, written, n);
      if (tap) std::fwrite(mix.data(), sizeof(float), mix.size(), tap);
      written += n;
    }
    if (failed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (tap) std::fclose(tap);
  // Closing our end is how ffmpeg learns that the sound has ended.
}

}  // namespace tcm
