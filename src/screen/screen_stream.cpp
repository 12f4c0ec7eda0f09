/*
 * Starts a screen capture with optional system sound and microphone. On Wayland it goes through
 * the desktop portal (WaylandStream); otherwise it grabs an X11 monitor at a fixed interval
 * (X11Stream). Both paths build a ScreenStream through new_stream, attach PulseSource sound
 * outputs, and deliver frames into the shared LatestFrame through on_video_frame. Two process-wide
 * lists guarded by locks connect the pieces. session_monitors holds the Wayland monitors given to
 * note_session_monitors. running_shares records each running portal stream, so that
 * running_stream_picture can read its newest picture without asking for a new share.
 */
#include "screen/screen_stream.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "audio/audio_intake.hpp"
#include "platform/pulse/pulse_source.hpp"
#include "platform/session_kind.hpp"
#include "platform/wayland/restore_token.hpp"
#include "platform/wayland/wayland_stream.hpp"
#include "platform/x11/x11_connection.hpp"
#include "platform/x11/x11_monitors.hpp"
#include "platform/x11/x11_stream.hpp"
#include "screen/output_size.hpp"
#include "screen/screen_messages.hpp"
#include "screen/video_frame.hpp"

namespace tcm {

namespace {

// Wayland streams that are running, for thumbnails that must not ask the user again.
struct RunningShare {
  MonitorInfo monitor;
  // A weak pointer, so the list never keeps a stopped stream's picture alive; expired entries are
  // skipped on lookup and pruned on removal.
  std::weak_ptr<LatestFrame> latest;
  // The size the stream delivers, so a thumbnail knows the layout of the picture it reads.
  uint32_t width = 0;
  uint32_t height = 0;
};
Locked<std::vector<RunningShare>>& running_shares() {
  static Locked<std::vector<RunningShare>> shares;
  return shares;
}

Locked<std::vector<MonitorInfo>>& session_monitors() {
  static Locked<std::vector<MonitorInfo>> monitors;
  return monitors;
}

}  // namespace

struct PlatformStream {
  // Sound sources first: they stop before the pictures, in reverse order of their start.
  std::vector<std::unique_ptr<PulseSource>> sound;
  std::unique_ptr<X11Stream> video;
  std::unique_ptr<WaylandStream> wayland;
  const LatestFrame* shared = nullptr;  // its entry in running_shares()

  ~PlatformStream() {
    while (!sound.empty()) sound.pop_back();
    // Pictures stop only after all sound has stopped.
    video.reset();
    wayland.reset();
    // Only portal streams set shared, so X11 streams never touch the list.
    if (shared) {
      auto shares = running_shares().lock();
      // Removes this stream's own entry and also any entry whose stream is already gone.
      std::erase_if(*shares, [this](const RunningShare& r) {
        auto held = r.latest.lock();
        return !held || held.get() == shared;
      });
    }
  }
};

// Defaulted here, where PlatformStream is complete, because the unique_ptr member needs its
// destructor.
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
      // Example: a loss reported at 0 s is told; the other source reporting it at 1 s is dropped;
      // a loss at 31 s is told again. Dropped calls do not restart the 30 s window.
      if (told_ && now - *told_ < std::chrono::seconds(30)) return;
      told_ = now;
    }
    // Called outside the lock, so a slow notice does not hold m_.
    notice_(sound_away_message(cause));
  }

 private:
  SoundNotice notice_;
  std::mutex m_;
  std::optional<std::chrono::steady_clock::time_point> told_;
};

Status add_sound_output(ScreenStream& out, PulseDevice device, StreamOutput kind,
                        const std::shared_ptr<AwayOnce>& away) {
  // Each source gets its own queue. It is given to the audio handler and kept in audio_queues in
  // the same order as the sources.
  auto queue = std::make_shared<AudioQueue>();
  AudioHandlerContext ctx{queue};
  PulseSource::Away on_away;
  // Without a notice, on_away stays empty.
  if (away) on_away = [away](const std::string& cause) { (*away)(cause); };
  auto source = PulseSource::start(
      device, [ctx, kind](const AudioSampleBuffer& sample) { on_audio_sample(ctx, sample, kind); },
      std::move(on_away));
  if (!source) {
    // For the microphone, not_found selects the no-microphone wording; any other failure quotes
    // the cause.
    if (device == PulseDevice::microphone)
      return make_error(
          source.error_kind(),
          microphone_off_message(source.error(), source.error_kind() == ErrorKind::not_found));
    return make_error(source.error_kind(), sound_attach_message(source.error()));
  }
  // A source is kept only once it has started; this push order is the one the destructor reverses.
  out.stream->sound.push_back(std::move(*source));
  out.audio_queues.push_back(std::move(queue));
  return ok_status();
}

ScreenStream new_stream(PictureSize size) {
  ScreenStream out;
  out.stream = std::make_unique<PlatformStream>();
  out.latest = std::make_shared<LatestFrame>();
  out.width = size.width;
  out.height = size.height;
  return out;
}

Status add_sound_outputs(ScreenStream& out, bool system_audio, bool microphone,
                         SoundNotice sound_away) {
  // One AwayOnce is shared by both sources, so a single server loss is told once.
  auto away = sound_away ? std::make_shared<AwayOnce>(std::move(sound_away)) : nullptr;
  // If the microphone then fails, the system source already started is stopped by out's
  // destruction on the error return.
  if (system_audio)
    TRY(add_sound_output(out, PulseDevice::system_audio, StreamOutput::audio, away));
  if (microphone)
    TRY(add_sound_output(out, PulseDevice::microphone, StreamOutput::microphone, away));
  return ok_status();
}

Result<ScreenStream> start_portal_stream(uint32_t display, std::optional<uint32_t> height_limit,
                                         bool system_audio, bool microphone,
                                         SoundNotice sound_away) {
  std::optional<MonitorInfo> wanted;
  {
    auto monitors = session_monitors().lock();
    // A display number past the end falls back to the first monitor; with no monitors noted, no
    // monitor is asked for.
    if (!monitors->empty())
      wanted = display < monitors->size() ? (*monitors)[display] : (*monitors)[0];
  }
  auto share = TRY(share_screen(wanted));
  const MonitorInfo monitor = share.monitor;
  // The size comes from the monitor the share actually returned, not from the one asked for.
  ScreenStream out = new_stream(output_size(monitor.width, monitor.height, height_limit));
  // Sound is attached before the portal stream starts, so a sound failure returns before any video
  // runs.
  TRY(add_sound_outputs(out, system_audio, microphone, std::move(sound_away)));

  VideoHandlerContext vctx{out.latest, out.width, out.height};
  auto wayland = TRY(WaylandStream::start(
      std::move(share), out.width, out.height,
      [vctx](const PixelBuffer& image) { on_video_frame(vctx, &image, StreamOutput::screen); },
      [end = out.end_reason](const std::string& why) { *end->lock() = why; }));
  out.stream->wayland = std::move(wayland);
  // Set, and the entry pushed, only after the stream has started, so a failed start leaves no
  // entry behind.
  out.stream->shared = out.latest.get();
  running_shares().lock()->push_back(RunningShare{monitor, out.latest, out.width, out.height});
  return out;
}

}  // namespace

std::string screen_stream_end(const ScreenStream& stream) {
  // Without an end_reason the answer is empty.
  return stream.end_reason ? *stream.end_reason->lock() : std::string();
}

Result<ScreenStream> start_screen_stream(uint32_t display, std::optional<uint32_t> height_limit,
                                         uint32_t fps, bool system_audio, bool microphone,
                                         SoundNotice sound_away) {
  // The portal decides the rate itself; the pump keeps the encoder's constant.
  if (session_kind() == SessionKind::wayland)
    return start_portal_stream(display, height_limit, system_audio, microphone,
                               std::move(sound_away));
  auto monitors = list_x11_monitors();
  // Any failure to list monitors is reported as no connection to the display.
  if (!monitors) return make_error(monitors.error_kind(), no_display_message(x11_display_name()));
  if (monitors->empty()) return make_error(ErrorKind::not_found, "No screens found.");
  // A display number past the end falls back to the first monitor, as on Wayland.
  const MonitorInfo& monitor = display < monitors->size() ? (*monitors)[display] : (*monitors)[0];
  PictureSize size = output_size(monitor.width, monitor.height, height_limit);

  ScreenStream out = new_stream(size);
  TRY(add_sound_outputs(out, system_audio, microphone, std::move(sound_away)));

  // The grabber opens after sound; if it fails, the sound already started stops when out is
  // destroyed.
  auto grabber = X11Grabber::open(monitor, size.width, size.height);
  if (!grabber)
    return make_error(grabber.error_kind(),
                      screen_refused_message(x11_display_name(), grabber.error()));
  VideoHandlerContext vctx{out.latest, size.width, size.height};
  auto interval =
      fps > 0 ? std::chrono::nanoseconds(1'000'000'000 / fps) : std::chrono::nanoseconds(0);
  out.stream->video = std::make_unique<X11Stream>(
      std::move(*grabber), interval,
      [vctx](const PixelBuffer& image) { on_video_frame(vctx, &image, StreamOutput::screen); });
  return out;
}

// Resetting stops everything in PlatformStream's destructor order; latest stays alive for anyone
// still holding it.
void stop_screen_stream(ScreenStream stream) { stream.stream.reset(); }

std::vector<uint32_t> list_displays() {
  std::vector<uint32_t> ids;
  if (session_kind() == SessionKind::wayland) {
    // With no monitors noted, display 0 is still offered.
    size_t n = std::max<size_t>(session_monitors().lock()->size(), 1);
    for (uint32_t i = 0; i < n; ++i) ids.push_back(i);
    return ids;
  }
  auto monitors = list_x11_monitors();
  // When the X display cannot be listed, the list is empty.
  if (!monitors) return ids;
  for (uint32_t i = 0; i < monitors->size(); ++i) ids.push_back(i);
  return ids;
}

void note_session_monitors(std::vector<MonitorInfo> monitors) {
  *session_monitors().lock() = std::move(monitors);
}

std::optional<StreamPicture> running_stream_picture(const MonitorInfo& monitor) {
  std::shared_ptr<LatestFrame> latest;
  StreamPicture out;
  {
    auto shares = running_shares().lock();
    for (const auto& r : *shares) {
      if (!same_monitor(r.monitor, monitor)) continue;
      // An expired entry for the same monitor is skipped, and the search goes on to a later one.
      latest = r.latest.lock();
      if (!latest) continue;
      out.width = r.width;
      out.height = r.height;
      break;
    }
  }
  if (!latest) return std::nullopt;
  // Read after the list's lock is released; the shared_ptr taken above keeps the slot alive.
  out.picture = latest_picture(*latest);
  // A stream that has not yet given its first picture yields nothing.
  if (!out.picture) return std::nullopt;
  return out;
}

std::optional<StreamPicture> running_stream_picture_of(uint32_t display) {
  std::optional<MonitorInfo> monitor;
  {
    auto monitors = session_monitors().lock();
    // Unlike a start, a display number out of range gives nothing instead of falling back to the
    // first monitor.
    if (display < monitors->size()) monitor = (*monitors)[display];
  }
  if (!monitor) return std::nullopt;
  return running_stream_picture(*monitor);
}

}  // namespace tcm
