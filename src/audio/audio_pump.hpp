#pragma once
// audio/: audio_intake decodes each SampleBuffer (audio_decode) into an AudioQueue per source;
// the audio pump mixes the queues at the clock's pace into the SoundPipe, the FIFO that ffmpeg
// reads as its sound input.
//
// Mixes the sound sources at the pace of the clock and writes the result into the sound pipe.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "audio/audio_queue.hpp"
#include "util/pump_start.hpp"

namespace tcm {

struct AudioPumpContext {
  std::filesystem::path sound_pipe_path;
  std::vector<std::shared_ptr<AudioQueue>> audio_queues;  // system audio, then microphone
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<PumpStart> start;  // fixed by the video pump; nothing is written before it
};

// `frames` stereo frames: the sum of what the queues hold (silence where they run short),
// clamped to -1..1; the taken samples leave the queues. `due_frames`, when more, is all the pump
// has to write now: a queue starts to be heard only once it holds that much and its margin.
std::vector<float> mix_audio_chunk(const std::vector<std::shared_ptr<AudioQueue>>& queues,
                                   size_t frames, size_t due_frames = 0);

// The pump thread's body: waits up to 10 s for ffmpeg to open the pipe, then for the start to
// be fixed, then writes until `stop` is set or a write fails.
void audio_pump(AudioPumpContext context);

}  // namespace tcm
