#pragma once
// The screen side of a capture session: stream, stop flag, pumps and sound pipe.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "audio/sound_pipe.hpp"
#include "screen/screen_stream.hpp"

namespace tcm {

struct AudioPart {
  std::thread audio_pump_thread;
  SoundPipe sound_pipe;  // releasing it removes the pipe file
};

struct ScreenPart {
  std::optional<ScreenStream> stream;  // taken out by the stop
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // Set by a pump that ended before the stop (it gave up on ffmpeg): the capture records
  // nothing more, so it no longer counts as running.
  std::shared_ptr<std::atomic<bool>> pump_ended = std::make_shared<std::atomic<bool>>(false);
  std::thread video_pump_thread;
  std::optional<AudioPart> audio;

  ScreenPart() = default;
  ScreenPart(ScreenPart&&) = default;
  ScreenPart& operator=(ScreenPart&&) = delete;
  // A part dropped without a stop is stopped here: a joinable thread must never be destroyed.
  ~ScreenPart();
};

// Sets the stop flag, joins the video pump (which closes ffmpeg's input), joins the audio pump,
// removes the sound pipe and stops the stream. Stopping twice does nothing more.
void stop_screen_part(ScreenPart& part);

// Runs a pump body on its own thread and notes in `pump_ended` when it ends without a stop.
std::thread start_pump_thread(ScreenPart& part, std::function<void()> body);

}  // namespace tcm
