#include "capture/clip_save.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/status.hpp"
#include "capture/capture_events.hpp"
#include "capture/capture_start.hpp"
#include "capture/saved_clip.hpp"
#include "capture/sessions.hpp"
#include "capture/ffmpeg_process.hpp"
#include "ffargs/library_args.hpp"
#include "library/clip_probe.hpp"
#include "library/library_files.hpp"
#include "library/library_names.hpp"
#include "library/thumbs_folder.hpp"
#include "segments/clip_plan.hpp"
#include "segments/segment_list.hpp"
#include "util/files.hpp"

namespace tcm {

namespace fs = std::filesystem;

namespace {

bool debug_enabled() {
  const char* v = std::getenv("TCM_DEBUG");
  return v != nullptr && is_valid_utf8(v);
}

// The planned files as one input. The segment being written is read only up to its size now, so
// the cut and the thumbnail taken beside it see the same stream (whole 188-byte MPEG-TS packets).
std::string concat_input(const std::vector<std::string>& paths) {
  std::string concat = "concat:";
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) concat += "|";
    struct stat st;
    bool last = i + 1 == paths.size();
    if (last && ::stat(paths[i].c_str(), &st) == 0 && st.st_size >= 188) {
      concat += "subfile,,start,0,end," + std::to_string(st.st_size / 188 * 188) + ",,:";
    }
    concat += paths[i];
  }
  return concat;
}

ArgList cut_args(const std::string& sseof, const std::string& input, const fs::path& output) {
  ArgList args = args_from_literals(FFMPEG_PREFIX);
  append_args(args, {"-sseof", sseof, "-i", input, "-c", "copy", "-movflags", "+faststart",
                     lossy_utf8(output.native())});
  return args;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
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

Result<nlohmann::ordered_json> clip_save_task(AppState& state) {
  std::tm now = local_time_now();
  fs::path output;
  // Declared before the lock, so an early answer releases the lock before waiting for it.
  std::jthread thumbnailer;
  {
    auto slots = state.capture.lock();
    if (!slots->buffer) return make_error("Turn on the replay buffer first.");
    uint32_t clip_seconds = slots->settings.clipSeconds;
    fs::path folder = slots->buffer->folder;
    uint32_t ring = slots->buffer->segment_wrap;

    auto text = read_text_file(folder / "buffer.csv");
    auto rows = dedupe_segments(read_segment_list(text ? *text : std::string()));
    ClipPlan plan = plan_clip(rows, clip_seconds, ring);
    if (debug_enabled())
      std::fprintf(stderr, "[clip] finished=%zu plan=%s\n", rows.size(),
                   clip_plan_debug(plan).c_str());

    auto paths = segment_paths(folder, plan.files);
    if (paths.empty()) return make_error("Nothing buffered yet. Give it a few seconds.");

    // Claimed under the lock, so saves of the same second get names of their own.
    output = claim_output_path(state.clips_dir, "Clip", now);
    fs::path thumb = thumb_path(state.clips_dir, lossy_utf8(output.filename().native()));
    std::error_code ec;
    fs::create_directories(thumb.parent_path(), ec);
    const std::string sseof = sseof_text(clip_target_seconds(clip_seconds, ring));
    const std::string input = concat_input(paths);
    // The thumbnail does not need the cut's output: it is taken from the same input meanwhile.
    if (thumbs_folder_is_real(state.clips_dir))
      thumbnailer = std::jthread([sseof, input, thumb] {
        (void)run_ffmpeg(segment_thumbnail_args(sseof, input, lossy_utf8(thumb.native())));
      });
    auto cut = run_ffmpeg(cut_args(sseof, input, output));
    if (!cut) {
      // A broken or empty file must not show up in the library, nor its picture.
      if (thumbnailer.joinable()) thumbnailer.join();
      remove_quietly(output);
      remove_thumbnail(state.clips_dir, lossy_utf8(output.filename().native()));
      if (thumbs_folder_is_real(state.clips_dir)) remove_quietly(thumb.parent_path());  // only when empty
      return Error{cut.error()};
    }
  }
  thumbnailer.join();
  auto duration = probe_clip(state, output, "clip");
  return saved_clip_json(output, duration);
}

Answer clip_save_blocking(const AppHandle& app, AppState& state) {
  auto saved = clip_save_task(state);
  if (!saved) return nlohmann::ordered_json{{"error", saved.error()}};
  refresh_status(state);
  emit_library_changed(app);
  notify_saved(app, clip_saved_title(*saved));
  return std::move(*saved);
}

asio::awaitable<Answer> clip_save(CommandCall call) {
  co_return co_await run_capture_command(call, clip_save_blocking);
}

}  // namespace tcm
