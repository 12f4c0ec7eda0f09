#include "capture/screen_part.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace tcm {

namespace {

// An ffmpeg still waiting to open the sound pipe would wait for ever once the pump is gone:
// a writer that comes and goes lets its open finish and shows it the end of the sound.
void release_waiting_reader(const std::filesystem::path& pipe) {
  int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

}  // namespace

ScreenPart::~ScreenPart() { stop_screen_part(*this); }

void stop_screen_part(ScreenPart& part) {
  if (part.stop) part.stop->store(true);
  if (part.video_pump_thread.joinable()) part.video_pump_thread.join();
  if (part.audio) {
    if (part.audio->audio_pump_thread.joinable()) part.audio->audio_pump_thread.join();
    release_waiting_reader(part.audio->sound_pipe.path());
    part.audio.reset();
  }
  if (part.stream) {
    ScreenStream stream = std::move(*part.stream);
    part.stream.reset();
    stop_screen_stream(std::move(stream));
  }
}

std::thread start_pump_thread(ScreenPart& part, std::function<void()> body) {
  return std::thread([body = std::move(body), stop = part.stop, ended = part.pump_ended] {
    body();
    if (!stop->load()) ended->store(true);
  });
}

}  // namespace tcm
