#include "capture/screen_part.hpp"

namespace tcm {

ScreenPart::~ScreenPart() { stop_screen_part(*this); }

void stop_screen_part(ScreenPart& part) {
  if (part.stop) part.stop->store(true);
  if (part.video_pump_thread.joinable()) part.video_pump_thread.join();
  if (part.audio) {
    if (part.audio->audio_pump_thread.joinable()) part.audio->audio_pump_thread.join();
    part.audio.reset();
  }
  if (part.stream) {
    ScreenStream stream = std::move(*part.stream);
    part.stream.reset();
    stop_screen_stream(std::move(stream));
  }
}

}  // namespace tcm
