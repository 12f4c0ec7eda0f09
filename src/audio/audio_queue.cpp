/*
 * Each operation takes the queue's lock once. The playing flag gates a source: it is silent until
 * it holds its margin, and goes silent again when a take runs short.
 */
#include "audio/audio_queue.hpp"

#include <algorithm>
#include <cstdint>

#include "util/sound_trace.hpp"

namespace tcm {

void audio_queue_append(AudioQueue& queue, const std::vector<float>& stereo) {
  if (stereo.empty()) return;
  auto held = queue.lock();
  auto& q = held->samples;
  q.insert(q.end(), stereo.begin(), stereo.end());
  // With 96010 samples held, all but the newest 9600 are erased.
  if (q.size() > kAudioQueueMax) {
    sound_trace("queue %p: over the bound, %zu frames dropped", static_cast<void*>(&queue),
                (q.size() - kAudioQueueKeep) / 2);
    q.erase(q.begin(), q.end() - kAudioQueueKeep);
  }
}

void audio_queue_clear(AudioQueue& queue) {
  auto held = queue.lock();
  held->samples.clear();
  held->playing = false;
  held->silence = 0;
}

size_t audio_queue_frames_ready(AudioQueue& queue) {
  auto held = queue.lock();
  // SIZE_MAX keeps a silent source from lowering the pump's minimum, so it never holds the sound
  // back.
  return held->playing ? held->samples.size() / 2 : SIZE_MAX;
}

size_t audio_queue_take_into(AudioQueue& queue, float* mix, size_t count, size_t due) {
  auto held = queue.lock();
  auto& q = held->samples;
  if (!held->playing) {
    // With count 9600 and due 19200, playing starts only once 28800 samples are held.
    if (q.size() < std::max(count, due) + kAudioQueueMargin) {
      held->silence += count;
      return 0;
    }
    held->playing = true;
    sound_trace("queue %p: playing after %zu frames of silence, %zu frames held",
                static_cast<void*>(&queue), held->silence / 2, q.size() / 2);
    held->silence = 0;
  }
  size_t k = std::min(q.size(), count);
  // A short take still adds what it had, then the queue waits for its margin again.
  if (k < count) {
    held->playing = false;
    held->silence = count - k;
    sound_trace("queue %p: ran dry, %zu of %zu frames given", static_cast<void*>(&queue), k / 2,
                count / 2);
  }
  for (size_t i = 0; i < k; ++i) mix[i] += q[i];
  q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(k));
  return k;
}

}  // namespace tcm
