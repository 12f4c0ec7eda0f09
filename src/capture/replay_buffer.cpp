#include "capture/replay_buffer.hpp"

#include <optional>
#include <vector>

#include "capture/buffer_stopping.hpp"
#include "capture/capture_events.hpp"
#include "capture/capture_start.hpp"
#include "capture/session_start.hpp"
#include "capture/session_stop.hpp"
#include "platform/app_handle.hpp"
#include "platform/disk_space.hpp"
#include "platform/private_dir.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace tcm {

namespace fs = std::filesystem;

uint32_t segment_ring_size(uint32_t clip_seconds) {
  uint32_t c = clip_seconds / 5u + (clip_seconds % 5u ? 1u : 0u);
  return c > 4 ? c + 4 : 8;
}

// The segment being written must reach the disk as it grows, or a clip would end where the last
// finished segment ends, up to 5 s before the save: the segment muxer does not pass the
// output's packet flushing on to its MPEG-TS segments, so it is asked for them by name.
OutputBuilder flushing_segment_output(const std::string& folder, uint32_t ring) {
  OutputBuilder inner = segment_output_args(folder, ring);
  return [inner](const ArgList& inputs, const std::string& filter, const ArgList& encoder,
                 const ArgList& audio) {
    ArgList args = inner(inputs, filter, encoder, audio);
    args.insert(args.end() - 1, {"-segment_format_options", "flush_packets=1"});
    return args;
  };
}

uint64_t buffer_space_needed(const CaptureConfig& config, uint32_t ring) {
  // The ring at the encoder's rate and the sound's, plus a quarter for what the rate control
  // overshoots, the segments cut past 5 s at the next key frame and MPEG-TS's own headers; and
  // room left for the rest of the desktop, which must not find the disk full either.
  constexpr uint64_t kAudioBitrate = 160000;
  constexpr uint64_t kReserve = 64ull * 1000 * 1000;
  uint64_t bits_per_second =
      uint64_t{capture_bitrate(config.resolution, config.fps)} + kAudioBitrate;
  uint64_t ring_bytes = uint64_t{ring} * 5 * bits_per_second / 8;
  return ring_bytes + ring_bytes / 4 + kReserve;
}

namespace {

Status check_room_for_ring(const fs::path& folder, const fs::path& named, uint64_t needed) {
  auto space = disk_space(folder);
  if (!space) return space.failure();
  if (space->free_bytes >= needed) return ok_status();
  return make_error(ErrorKind::failed_outside,
                    "Not enough disk space for the replay buffer in " + named.string() +
                        ": it needs " + byte_size_text(needed) + " and " +
                        byte_size_text(space->free_bytes) + " are free.");
}

}  // namespace

Result<BufferSession> start_buffer_session(const AppHandle& app, CaptureState& state) {
  CaptureConfig config = capture_config_from_settings(state);
  // Other users must not read the segments nor plant links for our ffmpeg to write through.
  // Made afresh first, so that an earlier run's segments do not count against the room.
  TRY(make_fresh_private_subdir(state.buffer_dir));
  uint32_t ring = segment_ring_size(config.clip_seconds);
  if (Status room = check_room_for_ring(state.buffer_dir, state.buffer_dir.parent_path(),
                                        buffer_space_needed(config, ring));
      !room) {
    std::error_code ec;
    fs::remove(state.buffer_dir, ec);
    return room.failure();
  }

  // As it is: a backslash is an ordinary character of a Linux file name.
  std::string folder = lossy_utf8(state.buffer_dir.native());
  auto session =
      TRY(start_capture_session(config, flushing_segment_output(folder, ring), toast_later(app)));
  return BufferSession{std::move(session), state.buffer_dir, ring};
}

Answer buffer_start_blocking(const AppHandle& app, CaptureState& state) {
  return start_into_slot(
      app, state, &CaptureSlots::buffer,
      [](const BufferSession&) { return Answer(nlohmann::ordered_json(nullptr)); },
      [&] { return start_buffer_session(app, state); });
}

Answer buffer_stop_blocking(const AppHandle& app, CaptureState& state) {
  (void)app;
  std::optional<TakenBuffer> taken;
  std::vector<std::shared_ptr<SessionEnding>> earlier;
  {
    auto slots = state.slots.lock();
    // A stop that arrives while the buffer is still starting stops what that start brings up.
    slots->buffer.wait_for_start(slots);
    // A second stop answers once the first one's has ended as well.
    if (!slots->buffer) earlier = slots->buffer.endings_under_way(SessionEnding::Kind::stop);
    taken.emplace(slots->buffer);
  }
  taken->stop();
  for (const auto& e : earlier) e->wait();
  state.status_changed();
  return nlohmann::ordered_json(nullptr);
}

}  // namespace tcm
