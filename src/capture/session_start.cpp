/*
 * Starts one capture session. It opens the screen stream, retrying without the microphone when the
 * first try fails, and waits for the stream's first picture. It then makes a named pipe for sound
 * when there is audio, spawns ffmpeg fed raw frames on its standard input, and starts the pump
 * threads that feed it. A 400 ms check at the end confirms everything still runs. A failure at any
 * step stops what was already started before its error is answered.
 */
#include "capture/session_start.hpp"

#include <chrono>
#include <thread>

#include "audio/audio_pump.hpp"
#include "audio/sound_pipe.hpp"
#include "capture/screen_part.hpp"
#include "capture/session_stop.hpp"
#include "platform/session_kind.hpp"
#include "platform/x11/x11_connection.hpp"
#include "process/ffmpeg_process.hpp"
#include "screen/latest_frame.hpp"
#include "screen/screen_messages.hpp"
#include "screen/screen_stream.hpp"
#include "screen/video_pump.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace tcm {

std::string start_failure_message(const std::string& tail) {
  // ffmpeg only reads pipes here: a "Permission denied" in its words is about a file it writes,
  // and the user needs to see which.
  if (tail.empty()) return "Capture stopped unexpectedly.";
  return "Capture failed: " + tail;
}

Result<CaptureSession> start_capture_session(const CaptureConfig& config,
                                             const OutputBuilder& builder, SoundNotice sound_away) {
  const std::string video_filter = "format=nv12";
  ArgList encoder =
      encoder_args(config.encoder, capture_bitrate(config.resolution, config.fps), config.fps);
  auto height_limit = resolution_height(config.resolution);

  std::string mic_off;
  auto stream = start_screen_stream(config.display_id, height_limit, config.fps,
                                    config.system_audio, config.mic_audio, sound_away);
  // When the retry without the microphone fails too, its failure is the one answered.
  if (!stream && config.mic_audio) {
    const std::string first_failure = stream.error();
    stream = start_screen_stream(config.display_id, height_limit, config.fps, config.system_audio,
                                 false, sound_away);
    // The microphone was what failed: the first failure's text says why, in a toast's words.
    if (stream) mic_off = first_failure;
  }
  if (!stream) return stream.failure();

  // ffmpeg starts only after a picture arrives; otherwise the message tells apart a stream that
  // ended with a reason, a Wayland session and an X11 display that gave nothing.
  if (!wait_first_frame(stream->latest, 4)) {
    std::string ended = screen_stream_end(*stream);
    stop_screen_stream(std::move(*stream));
    if (!ended.empty()) return make_error(ErrorKind::failed_outside, screen_ended_message(ended));
    if (session_kind() == SessionKind::wayland)
      return make_error(ErrorKind::failed_outside, no_shared_picture_message());
    return make_error(ErrorKind::failed_outside, no_picture_message(x11_display_name()));
  }

  ArgList inputs = raw_video_input_args(stream->width, stream->height, config.fps);
  std::optional<SoundPipe> pipe;
  ArgList audio;
  // The sound pipe is made only when the stream has audio queues; otherwise ffmpeg gets the
  // arguments for a capture without sound.
  if (!stream->audio_queues.empty()) {
    auto made = create_sound_pipe();
    if (!made) {
      stop_screen_stream(std::move(*stream));
      return made.failure();
    }
    pipe.emplace(std::move(*made));
    append_args(inputs, sound_pipe_input_args(lossy_utf8(pipe->path().native())));
    audio = audio_args_with_sound();
  } else {
    audio = audio_args_without_sound();
  }

  auto session = spawn_ffmpeg(builder(inputs, video_filter, encoder, audio));
  if (!session) {
    stop_screen_stream(std::move(*stream));
    return session.failure();
  }
  UniqueFd input = session->child.take_stdin();
  if (!input) {
    stop_screen_stream(std::move(*stream));
    // The session has no screen part yet, so this stop only waits for ffmpeg and kills it.
    stop_capture_session(std::move(*session));
    return make_error(ErrorKind::internal, "ffmpeg has no input pipe");
  }

  auto part = std::make_unique<ScreenPart>();
  session->started = std::chrono::steady_clock::now();
  // Both pumps share the part's stop flag and one PumpStart, so stopping the part ends both.
  auto pump_start = std::make_shared<PumpStart>();
  part->video_pump_thread = start_pump_thread(
      *part, [ctx = std::make_shared<VideoPumpContext>(VideoPumpContext{
                  std::move(input), part->stop, pump_start, stream->latest, config.fps})] {
        video_pump(std::move(*ctx));
      });
  if (pipe) {
    std::thread audio_thread = start_pump_thread(
        *part, [ctx = AudioPumpContext{pipe->path(), stream->audio_queues, part->stop,
                                       pump_start}]() mutable { audio_pump(std::move(ctx)); });
    part->audio.emplace(AudioPart{std::move(audio_thread), std::move(*pipe)});
  }
  // The stream moves into the part only after the pumps run; from here on, stopping the session
  // stops the whole part.
  part->stream.emplace(std::move(*stream));
  session->screen = std::move(part);
  session->mic_off = mic_off;

  // If ffmpeg ends, a pump gives up or the screen stream ends during this wait, the start fails
  // with ffmpeg's standard-error tail.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  if (session_is_running(*session)) return std::move(*session);

  std::string tail = stderr_tail(session->stderr_text->text());
  stop_capture_session(std::move(*session));
  return make_error(ErrorKind::failed_outside, start_failure_message(tail));
}

}  // namespace tcm
