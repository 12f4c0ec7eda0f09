#include "audio/audio_queue.hpp"

#include <algorithm>
#include <cstdint>

#include "util/sound_trace.hpp"

namespace tcm {

void audio_queue_append(AudioQueue& queue, const std::vector<float>& stereo) {
  if (stereo.empty()) return;
  std::lock_guard lk(queue.lock);
  auto& q = queue.samples;
  q.insert(q.end(), stereo.begin(), stereo.end());
  if (q.size() > kAudioQueueMax) {
    sound_trace("queue %p: over the bound, %zu frames dropped", static_cast<void*>(&queue),
                (q.size() - kAudioQueueKeep) / 2);
    q.erase(q.begin(), q.end() - kAudioQueueKeep);
  }
}

void audio_queue_clear(AudioQueue& queue) {
  std::lock_guard lk(queue.lock);
  queue.samples.clear();
  queue.playing = false;
  queue.silence = 0;
}

size_t audio_queue_frames_ready(AudioQueue& queue) {
  std::lock_guard lk(queue.lock);
  return queue.playing ? queue.samples.size() / 2 : SIZE_MAX;
}

size_t audio_queue_take_into(AudioQueue& queue, float* mix, size_t count, size_t due) {
  std::lock_guard lk(queue.lock);
  auto& q = queue.samples;
  if (!queue.playing) {
    if (q.size() < std::max(count, due) + kAudioQueueMargin) {
      queue.silence += count;
      return 0;
    }
    queue.playing = true;
    sound_trace("queue %p: playing after %zu frames of silence, %zu frames held",
                static_cast<void*>(&queue), queue.silence / 2, q.size() / 2);
    queue.silence = 0;
  }
  size_t k = std::min(q.size(), count);
  if (k < count) {
    queue.playing = false;
    queue.silence = count - k;
    sound_trace("queue %p: ran dry, %zu of %zu frames given", static_cast<void*>(&queue), k / 2,
                count / 2);
  }
  for (size_t i = 0; i < k; ++i) mix[i] += q[i];
  q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(k));
  return k;
}

}  // namespace tcm
