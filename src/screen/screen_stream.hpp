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
#include "media/monitor_info.hpp"
#include "screen/latest_frame.hpp"
#include "util/locked.hpp"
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
  uint32_t width = 0;  // of the delivered pictures; even, at least 2
  uint32_t height = 0;
  // Why the stream stopped giving pictures for good (the desktop stopped sharing the screen);
  // empty while it runs. Written on the stream's thread.
  std::shared_ptr<Locked<std::string>> end_reason = std::make_shared<Locked<std::string>>();
};

// Hears the user-facing text of something that happened to a running stream.
using SoundNotice = std::function<void(const std::string& message)>;

// The reason in `end_reason`; empty while the stream runs.
std::string screen_stream_end(const ScreenStream& stream);

// Starts capturing display `display` (the first display when out of range). Blocking. In a
// Wayland session the desktop's ScreenCast portal shares the screen (its dialog may ask the user
// which); elsewhere the X server's monitor is grabbed. A sound source that cannot start fails it:
// the system sound with "Couldn't attach to the sound stream." and the cause, the microphone with
// the microphone-off message for its cause. A sound server lost later is waited for with silence
// in its place; `sound_away` hears it once when it stays away.
Result<ScreenStream> start_screen_stream(uint32_t display, std::optional<uint32_t> height_limit,
                                         uint32_t fps, bool system_audio, bool microphone,
                                         SoundNotice sound_away = {});

// Stops capture; no handler runs after this returns. Never fails.
void stop_screen_stream(ScreenStream stream);

// The capturable displays' ids (0..n-1) in the X server's order; empty when none can be had. In
// a Wayland session, the monitors the shell last told of (`note_session_monitors`), or the one
// display the portal will pick when it told of none.
std::vector<uint32_t> list_displays();

// The session's monitors as the shell sees them, in its order: in a Wayland session they are
// the displays, and the one a display id names is the monitor asked of the portal.
void note_session_monitors(std::vector<MonitorInfo> monitors);

// The newest picture of a running stream of `monitor` (same place and size), with the stream's
// picture size; none when no stream of it runs or it has no picture yet. Lets a screen whose
// sharing needs the user's consent show what it shows without asking again.
struct StreamPicture {
  Picture picture;
  uint32_t width = 0;
  uint32_t height = 0;
};
std::optional<StreamPicture> running_stream_picture(const MonitorInfo& monitor);
// The same for display `display` of the noted session monitors; none when there is no such.
std::optional<StreamPicture> running_stream_picture_of(uint32_t display);

}  // namespace tcm
