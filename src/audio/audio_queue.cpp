#include "audio/audio_queue.hpp"

#include <algorithm>

namespace tcm {

void audio_queue_append(AudioQueue& queue, const std::vector<float>& stereo) {
  if (stereo.empty()) return;
  std::lock_guard lk(queue.lock);
  auto& q = queue.samples;
  q.insert(q.end(), stereo.begin(), stereo.end());
  if (q.size() > kAudioQueueMax) q.erase(q.begin(), q.end() - kAudioQueueKeep);
}

void audio_queue_clear(AudioQueue& queue) {
  std::lock_guard lk(queue.lock);
  queue.samples.clear();
  queue.playing = false;
}

size_t audio_queue_take_into(AudioQueue& queue, float* mix, size_t count) {
  std::lock_guard lk(queue.lock);
  auto& q = queue.samples;
  if (!queue.playing) {
    if (q.size() < count + kAudioQueueMargin) return 0;
    queue.playing = true;
  }
  size_t k = std::min(q.size(), count);
  if (k < count) queue.playing = false;
  for (size_t i = 0; i < k; ++i) mix[i] += q[i];
  q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(k));
  return k;
}

}  // namespace tcm
