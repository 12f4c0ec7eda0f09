/*
 * Stops a recording session, remuxes its Matroska file into a library MP4 under a freshly claimed
 * name, then probes that MP4 for the saved-clip JSON. record_finish_task claims the name and calls
 * finalize_recording, which stops the capture and then calls remux_into_library.
 * remux_into_library decides which file is removed on each outcome. Errors pass up unchanged, and
 * a missing or empty capture becomes "Recording was empty.".
 */
#include "library/finish_recording.hpp"

#include <sys/stat.h>

#include "capture/ffmpeg_process.hpp"
#include "capture/saved_clip.hpp"
#include "capture/session_stop.hpp"
#include "ffargs/library_args.hpp"
#include "library/clip_probe.hpp"
#include "library/library_names.hpp"
#include "util/files.hpp"

namespace tcm {

namespace fs = std::filesystem;

Result<bool> remux_into_library(const fs::path& mkv, const fs::path& output) {
  std::error_code ec;
  struct stat st;
  // A failed stat is handled like a zero-byte file: there is nothing to remux, so both the
  // Matroska file and the still-empty claimed output are removed.
  if (::stat(mkv.c_str(), &st) != 0 || st.st_size == 0) {
    fs::remove(mkv, ec);
    fs::remove(output, ec);  // the claimed name, still empty
    return false;
  }
  auto remuxed = run_ffmpeg(remux_args(lossy_utf8(mkv.native()), lossy_utf8(output.native())));
  if (!remuxed) {
    // The Matroska file is the only copy; it stays where the next start's salvage finds it.
    fs::remove(output, ec);
    return Error{remuxed.error()};
  }
  fs::remove(mkv, ec);
  return true;
}

Status finalize_recording(RecordingSession session, const fs::path& output) {
  fs::path mkv = session.mkv_path;
  // The capture is stopped before the remux reads its file.
  stop_capture_session(std::move(session.session));
  auto done = remux_into_library(mkv, output);
  if (!done) return Error{done.error()};
  if (!*done) return make_error("Recording was empty.");
  return ok_status();
}

Result<nlohmann::ordered_json> record_finish_task(RecordingSession session, AppState& state) {
  fs::path output = claim_output_path(state.clips_dir, "Recording", local_time_now());
  auto finished = finalize_recording(std::move(session), output);
  if (!finished) return Error{finished.error()};
  auto duration = probe_clip_and_thumbnail(state, output, "recording");
  return saved_clip_json(output, duration);
}

}  // namespace tcm
