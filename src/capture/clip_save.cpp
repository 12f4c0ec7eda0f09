#include "capture/clip_save.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "capture/capture_events.hpp"
#include "capture/capture_start.hpp"
#include "capture/clip_remux.hpp"
#include "capture/sessions.hpp"
#include "library/clip_probe.hpp"
#include "library/library_files.hpp"
#include "library/library_names.hpp"
#include "library/mp4_duration.hpp"
#include "library/output_publish.hpp"
#include "library/saved_clip.hpp"
#include "platform/app_handle.hpp"
#include "process/ffmpeg_process.hpp"
#include "segments/clip_plan.hpp"
#include "segments/segment_list.hpp"
#include "segments/segment_names.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/trace.hpp"

namespace tcm {

namespace fs = std::filesystem;

namespace {

// Room for the clip's index at the front of the file. A 1080p60 clip with sound needs about
// 1.2 KB a second; four times that leaves room for 30 frames more and other encoders' tables.
std::string index_room(uint32_t target) {
  return std::to_string(32768 + (uint64_t{target} + 1) * 5000);
}

// With `reserve`, ffmpeg writes the index into room left at the front; else it writes it at the
// end and moves it to the front in a second pass over the whole file.
ArgList cut_args(uint32_t target, const std::vector<std::string>& paths, const fs::path& output,
                 bool reserve) {
  ArgList args = args_from_literals(FFMPEG_PREFIX);
  // Probing stops early: the first key frame and sound packet say all the copy needs, where the
  // default probe decodes hundreds of frames.
  append_args(args, {"-analyzeduration", "500000", "-probesize", "2000000", "-sseof",
                     sseof_text(target), "-i", concat_input(paths), "-c", "copy"});
  if (reserve) append_args(args, {"-moov_size", index_room(target)});
  else append_args(args, {"-movflags", "+faststart"});
  append_args(args, {lossy_utf8(output.native())});
  return args;
}

// An ffmpeg named by TCM_FFMPEG may be another build than the libraries linked into the program:
// the clip is the file that ffmpeg writes, so it cuts.
bool ffmpeg_is_named() {
  const char* named = std::getenv("TCM_FFMPEG");
  return named && is_valid_utf8(named);
}

// Cuts in the program where it can make what ffmpeg makes; ffmpeg cuts what it cannot.
Status cut_tail(const std::vector<std::string>& paths, uint32_t target, const fs::path& written) {
  Status inside = ffmpeg_is_named() ? Status(make_error("ffmpeg named by TCM_FFMPEG"))
                                    : remux_clip_tail(paths, -int64_t{target + 1} * 1000000,
                                                      index_room(target), written);
  // A disk that refused the program's writes refuses ffmpeg's as well.
  if (!inside && inside.failure().os_errno) return inside;
  Result<std::string> cut = std::string();
  if (!inside) {
    if (debug_tracing()) std::fprintf(stderr, "[clip] cut by ffmpeg: %s\n", inside.error().c_str());
    cut = run_ffmpeg(cut_args(target, paths, written, true));
  }
  // An index that outgrows its room is only logged, and the file is broken: cut it again.
  if (cut && !mp4_index_at_front(written))
    cut = run_ffmpeg(cut_args(target, paths, written, false));
  if (!cut) return cut.failure();
  return check_whole_output(written, written.parent_path());
}

}  // namespace

std::vector<std::string> segment_paths(const fs::path& folder,
                                       const std::vector<std::string>& files) {
  std::vector<std::string> out;
  for (const auto& name : files) {
    fs::path p = folder / name;
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) out.push_back(lossy_utf8(p.native()));
  }
  return out;
}

Result<nlohmann::ordered_json> cut_clip(CaptureState& state) {
  std::tm now = local_time_now();
  fs::path output;
  {
    auto slots = state.slots.lock();
    if (!slots->buffer)
      return make_error(ErrorKind::invalid_input, "Turn on the replay buffer first.");
    uint32_t clip_seconds = slots->settings.clipSeconds;
    fs::path folder = slots->buffer->folder;
    uint32_t ring = slots->buffer->segment_wrap;

    auto text = read_text_file(folder / kSegmentListName);
    auto rows = dedupe_segments(read_segment_list(text ? *text : std::string()));
    ClipPlan plan = plan_clip(rows, clip_seconds, ring);
    if (debug_tracing())
      std::fprintf(stderr, "[clip] finished=%zu plan=%s\n", rows.size(),
                   clip_plan_debug(plan).c_str());

    auto paths = segment_paths(folder, plan.files);
    if (paths.empty())
      return make_error(ErrorKind::busy, "Nothing buffered yet. Give it a few seconds.");

    // Written under a hidden name, so the library never lists a clip that is still being cut.
    fs::path written = hidden_output_path(state.clips_dir);
    Status cut = make_output_folder(state.clips_dir);
    if (cut) cut = cut_tail(paths, clip_target_seconds(clip_seconds, ring), written);
    auto published = cut ? publish_output(written, state.clips_dir, "Clip", now)
                         : Result<fs::path>(cut.failure());
    if (!published) {
      // A broken or empty file must not show up in the library.
      std::error_code ec;
      fs::remove(written, ec);
      Error told = output_failure(published.failure(), state.clips_dir, written);
      told.message = "Couldn't save the clip: " + told.message;
      return told;
    }
    output = std::move(*published);
  }
  auto duration = probe_clip_and_thumbnail(state.clips_dir, output, "clip");
  return saved_clip_json(output, duration);
}

Answer clip_save_blocking(const AppHandle& app, CaptureState& state) {
  auto saved = cut_clip(state);
  if (!saved) return error_answer(saved.error());
  state.status_changed();
  emit_library_changed(app);
  notify_saved(app, clip_saved_title(*saved));
  return std::move(*saved);
}

}  // namespace tcm
