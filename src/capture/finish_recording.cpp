#include "capture/finish_recording.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "capture/session_stop.hpp"
#include "ffargs/library_args.hpp"
#include "library/clip_probe.hpp"
#include "library/library_names.hpp"
#include "library/output_publish.hpp"
#include "library/saved_clip.hpp"
#include "process/ffmpeg_process.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace tcm {

namespace fs = std::filesystem;

namespace {

// Pictures and sound live only in Matroska clusters: a Matroska file cut off before its first
// cluster (killed right after ffmpeg wrote the header) holds nothing to save. Clusters follow a
// header of a few kilobytes, so the first megabyte tells.
bool holds_a_cluster(const fs::path& mkv, off_t size) {
  constexpr size_t kLook = 1 << 20;
  if (static_cast<size_t>(size) > kLook) return true;
  std::string bytes(static_cast<size_t>(size), '\0');
  std::FILE* f = std::fopen(mkv.c_str(), "rb");
  if (!f) return true;  // the remux meets the error itself
  size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  bytes.resize(n);
  // Not Matroska at all: left to the remux, which keeps what it cannot read.
  if (bytes.rfind("\x1A\x45\xDF\xA3", 0) != 0) return true;
  return bytes.find("\x1F\x43\xB6\x75") != std::string::npos;
}

}  // namespace

Result<std::optional<fs::path>> remux_into_library(const fs::path& mkv, const fs::path& clips_dir,
                                                   const std::string& kind,
                                                   const std::tm& name_time) {
  std::error_code ec;
  struct stat st;
  if (::stat(mkv.c_str(), &st) != 0 || st.st_size == 0 || !holds_a_cluster(mkv, st.st_size)) {
    fs::remove(mkv, ec);
    return std::optional<fs::path>();
  }
  fs::path hidden = hidden_output_path(clips_dir);
  Status remuxed = make_output_folder(clips_dir);
  if (remuxed) {
    auto ran = run_ffmpeg(remux_args(lossy_utf8(mkv.native()), lossy_utf8(hidden.native())));
    remuxed = ran ? check_whole_output(hidden, clips_dir) : ran.failure();
  }
  auto published = remuxed ? publish_output(hidden, clips_dir, kind, name_time)
                           : Result<fs::path>(remuxed.failure());
  if (!published) {
    // The Matroska file is the only copy; it stays where the next start's salvage finds it.
    fs::remove(hidden, ec);
    return output_failure(published.failure(), clips_dir, hidden);
  }
  fs::remove(mkv, ec);
  return std::optional<fs::path>(*published);
}

Result<fs::path> finalize_recording(RecordingSession session, const fs::path& clips_dir,
                                    const std::tm& name_time, StopDeadline deadline) {
  fs::path mkv = session.mkv_path;
  stop_capture_session(std::move(session.session), deadline);
  // `session` keeps the file's lock until the remux is over.
  auto done = TRY(remux_into_library(mkv, clips_dir, "Recording", name_time));
  if (!done) return make_error(ErrorKind::not_found, "Recording was empty.");
  return *done;
}

Result<nlohmann::ordered_json> finish_recording(RecordingSession session, CaptureState& state) {
  std::tm name_time = local_time_now();
  auto output = TRY(finalize_recording(std::move(session), state.clips_dir, name_time));
  auto duration = probe_clip_and_thumbnail(state.clips_dir, output, "recording");
  return saved_clip_json(output, duration);
}

}  // namespace tcm
