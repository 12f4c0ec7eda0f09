/*
 * Starts and finishes full recordings. The start creates and locks a Matroska file in the recovery
 * folder, named by the start time, and runs a capture into it. The finish takes the session out of
 * the recording slot, remuxes the file into the library and reports the saved clip to the app.
 */
#include "capture/recording.hpp"

#include <chrono>

#include "capture/capture_events.hpp"
#include "capture/capture_start.hpp"
#include "capture/finish_recording.hpp"
#include "capture/session_start.hpp"
#include "library/saved_clip.hpp"
#include "platform/app_handle.hpp"
#include "util/clock.hpp"
#include "util/files.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"

namespace tcm {

namespace fs = std::filesystem;

namespace {

nlohmann::ordered_json started_answer(uint64_t started_at) {
  return nlohmann::ordered_json{{"startedAt", started_at}};
}

}  // namespace

Result<RecordingSession> start_recording_session(const AppHandle& app, CaptureState& state) {
  CaptureConfig config = capture_config_from_settings(state);
  std::error_code ec;
  fs::create_directories(state.recovery_dir, ec);
  if (ec) return os_error(ec);

  uint64_t started_at = unix_millis_now();
  // The name carries the start in Unix milliseconds, the same value the start answers as
  // startedAt: a start at 123456 ms writes rec-123456.mkv.
  fs::path mkv = state.recovery_dir / ("rec-" + std::to_string(started_at) + ".mkv");
  // The file is locked before ffmpeg starts, so a salvage running meanwhile leaves it alone.
  auto lock = TRY(lock_new_recording_file(mkv));
  auto session = start_capture_session(config, recording_output_args(lossy_utf8(mkv.native())),
                                       toast_later(app));
  if (!session) {
    // Nothing written: no empty file is left for the salvage.
    if (fs::exists(mkv, ec) && fs::file_size(mkv, ec) == 0 && !ec) fs::remove(mkv, ec);
    return session.failure();
  }
  return RecordingSession{std::move(*session), started_at, mkv, std::move(lock)};
}

Answer record_start_blocking(const AppHandle& app, CaptureState& state) {
  return start_into_slot(
      app, state, &CaptureSlots::recording,
      [](const RecordingSession& r) { return started_answer(r.started_at); },
      [&] { return start_recording_session(app, state); });
}

Answer record_finish_blocking(const AppHandle& app, CaptureState& state) {
  TakenSession<RecordingSession> taken;
  {
    auto slots = state.slots.lock();
    // A finish that arrives while the recording is still starting finishes that recording.
    slots->recording.wait_for_start(slots);
    taken = slots->recording.take_to_end(SessionEnding::Kind::finish);
  }
  // The status changes once the slot is taken, whether or not a recording was there, and is
  // announced after the lock is dropped.
  state.status_changed();
  // An empty take means no recording was running or starting.
  if (!taken) return error_answer("Not recording.");

  // The mark ends as soon as the file is in the library, or the finish ended any other way.
  auto saved = finish_recording(std::move(*taken.release()), state);
  // end() runs after a failed finish as well, so the slot's ending always closes before the
  // answer.
  taken.end();
  if (!saved) return error_answer("Couldn't save recording: " + saved.error());
  state.status_changed();
  // Only a saved clip announces the library change and the toast; a failure answers the error text
  // alone.
  emit_library_changed(app);
  notify_saved(app, "Recording saved");
  return std::move(*saved);
}

}  // namespace tcm
