#pragma once
// One sound source's queue of interleaved stereo floats at 48000 Hz, oldest first. Its handler
// appends, the audio pump takes; both under the queue's lock.
#include <cstddef>
#include <vector>

#include "util/locked.hpp"

namespace tcm {

// 1 s of stereo; past it only the newest 0.1 s is kept. A pump held up by a busy machine for
// less than that finds every sample still there.
inline constexpr size_t kAudioQueueMax = 96000;
inline constexpr size_t kAudioQueueKeep = 9600;
// 0.1 s of stereo held back once a source starts or has run dry: a delivery that comes that
// much late still lands before the mixer needs it, instead of leaving a hole in the sound. It
// spends the pump's 0.1 s lead on the clock, so sound and picture stay together.
inline constexpr size_t kAudioQueueMargin = 9600;

struct AudioQueueState {
  AudioQueueState() { samples.reserve(48000); }
  std::vector<float> samples;  // always whole stereo frames
  // False until the queue holds all the pump has due plus the margin; a take that runs short
  // clears it.
  bool playing = false;
  size_t silence = 0;  // samples of silence given since it last ran dry, for the debug trace
};
using AudioQueue = Locked<AudioQueueState>;

// Appends whole stereo frames and applies the bound.
void audio_queue_append(AudioQueue& queue, const std::vector<float>& stereo);

// Empties the queue; it builds its margin again before it is heard.
void audio_queue_clear(AudioQueue& queue);

// Stereo frames the queue can give before it runs dry; without limit while it is not playing,
// as it gives silence then.
size_t audio_queue_frames_ready(AudioQueue& queue);

// Adds up to `count` of the oldest samples onto mix[0..] and removes them; answers how many.
// A queue that is not playing gives nothing until it holds all that is due (`due` samples, at
// least `count`) plus the margin: one that started short of it would run dry at once.
size_t audio_queue_take_into(AudioQueue& queue, float* mix, size_t count, size_t due = 0);

}  // namespace tcm
