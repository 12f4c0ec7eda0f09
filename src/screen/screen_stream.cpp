#include "screen/screen_stream.hpp"

#include <chrono>
#include <mutex>
#include <optional>

#include "audio/audio_intake.hpp"
#include "platform/pulse/pulse_source.hpp"
#include "platform/x11/x11_connection.hpp"
#include "platform/x11/x11_monitors.hpp"
#include "platform/x11/x11_stream.hpp"
#include "screen/output_size.hpp"
#include "screen/screen_messages.hpp"
#include "screen/video_frame.hpp"

namespace tcm {

struct PlatformStream {
  // Sound sources first: they stop before the pictures, in reverse order of their start.
  std::vector<std::unique_ptr<PulseSource>> sound;
  std::unique_ptr<X11Stream> video;

  ~PlatformStream() {
    while (!sound.empty()) sound.pop_back();
    video.reset();
  }
};

ScreenStream::ScreenStream() = default;
ScreenStream::ScreenStream(ScreenStream&&) noexcept = default;
ScreenStream& ScreenStream::operator=(ScreenStream&&) noexcept = default;
ScreenStream::~ScreenStream() = default;

namespace {

// One server lost takes both sources of a stream at once: the user hears of it once, and again
// only for a later absence.
class AwayOnce {
 public:
  explicit AwayOnce(SoundNotice notice) : notice_(std::move(notice)) {}
  void operator()(const std::string& cause) {
    {
      std::lock_guard lk(m_);
      const auto now = std::chrono::steady_clock::now();
      if (told_ && now - *told_ < std::chrono::seconds(30)) return;
      told_ = now;
    }
    notice_(sound_away_message(cause));
  }

 private:
  SoundNotice notice_;
  std::mutex m_;
  std::optional<std::chrono::steady_clock::time_point> told_;
};

Status add_sound_output(ScreenStream& out, PulseDevice device, StreamOutput kind,
                        const std::shared_ptr<AwayOnce>& away) {
  auto queue = std::make_shared<AudioQueue>();
  AudioHandlerContext ctx{queue};
  PulseSource::Away on_away;
  if (away) on_away = [away](const std::string& cause) { (*away)(cause); };
  auto source = PulseSource::start(
      device, [ctx, kind](const AudioSampleBuffer& sample) { on_audio_sample(ctx, sample, kind); },
      std::move(on_away));
  if (!source) {
    if (device == PulseDevice::microphone)
      return make_error(source.error_kind(),
                        microphone_off_message(source.error(),
                                               source.error_kind() == ErrorKind::not_found));
    return make_error(source.error_kind(), sound_attach_message(source.error()));
  }
  out.stream->sound.push_back(std::move(*source));
  out.audio_queues.push_back(std::move(queue));
  return ok_status();
}

}  // namespace

Result<ScreenStream> start_screen_stream(uint32_t display, std::optional<uint32_t> height_limit,
                                         uint32_t fps, bool system_audio, bool microphone,
                                         SoundNotice sound_away) {
  auto monitors = list_x11_monitors();
  if (!monitors) return make_error(monitors.error_kind(), no_display_message(x11_display_name()));
  if (monitors->empty()) return make_error(ErrorKind::not_found, "No screens found.");
  const MonitorInfo& monitor = display < monitors->size() ? (*monitors)[display] : (*monitors)[0];
  PictureSize size = output_size(monitor.width, monitor.height, height_limit);

  ScreenStream out;
  out.stream = std::make_unique<PlatformStream>();
  out.latest = std::make_shared<LatestFrame>();
  out.width = size.width;
  out.height = size.height;

  auto away = sound_away ? std::make_shared<AwayOnce>(std::move(sound_away)) : nullptr;
  if (system_audio)
    TRY(add_sound_output(out, PulseDevice::system_audio, StreamOutput::audio, away));
  if (microphone)
    TRY(add_sound_output(out, PulseDevice::microphone, StreamOutput::microphone, away));

  auto grabber = X11Grabber::open(monitor, size.width, size.height);
  if (!grabber)
    return make_error(grabber.error_kind(),
                      screen_refused_message(x11_display_name(), grabber.error()));
  VideoHandlerContext vctx{out.latest, size.width, size.height};
  auto interval = fps > 0 ? std::chrono::nanoseconds(1'000'000'000 / fps)
                          : std::chrono::nanoseconds(0);
  out.stream->video = std::make_unique<X11Stream>(
      std::move(*grabber), interval,
      [vctx](const PixelBuffer& image) { on_video_frame(vctx, &image, StreamOutput::screen); });
  return out;
}

void stop_screen_stream(ScreenStream stream) { stream.stream.reset(); }

std::vector<uint32_t> list_displays() {
  std::vector<uint32_t> ids;
  auto monitors = list_x11_monitors();
  if (!monitors) return ids;
  for (uint32_t i = 0; i < monitors->size(); ++i) ids.push_back(i);
  return ids;
}

}  // namespace tcm
