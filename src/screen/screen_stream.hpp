#pragma once
// screen/: a ScreenStream grabs one display (pictures into a LatestFrame) and records its
// sound sources (into AudioQueues); the video pump takes the latest VideoFrame at the frame
// rate and writes it to ffmpeg's standard input.
//
// Screen streams of one display: pictures into a LatestFrame slot, sound into AudioQueues.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_queue.hpp"
#include "screen/latest_frame.hpp"
#include "util/result.hpp"

namespace tcm {

struct PlatformStream;

struct ScreenStream {
  ScreenStream();
  ScreenStream(ScreenStream&&) noexcept;
  ScreenStream& operator=(ScreenStream&&) noexcept;
  // Releasing a stream stops its capture threads.
  ~ScreenStream();

  // System audio first, then the microphone; empty without sound.
  std::vector<std::shared_ptr<AudioQueue>> audio_queues;
  std::unique_ptr<PlatformStream> stream;
  std::shared_ptr<LatestFrame> latest;
  uint32_t width = 0;   // of the delivered pictures; even, at least 2
  uint32_t height = 0;
};

// Hears the user-facing text of something that happened to a running stream.
using SoundNotice = std::function<void(const std::string& message)>;

// Starts capturing display `display` (the first display when out of range). Blocking. A sound
// source that cannot start fails it: the system sound with "Couldn't attach to the sound
// stream." and the cause, the microphone with the microphone-off message for its cause. A sound
// server lost later is waited for with silence in its place; `sound_away` hears it once when it
// stays away.
Result<ScreenStream> start_screen_stream(uint32_t display, std::optional<uint32_t> height_limit,
                                         uint32_t fps, bool system_audio, bool microphone,
                                         SoundNotice sound_away = {});

// Stops capture; no handler runs after this returns. Never fails.
void stop_screen_stream(ScreenStream stream);

// The capturable displays' ids (0..n-1) in the X server's order; empty when none can be had.
std::vector<uint32_t> list_displays();

}  // namespace tcm
