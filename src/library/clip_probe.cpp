#include "library/clip_probe.hpp"

#include <charconv>
#include <cmath>

#include "ffargs/library_args.hpp"
#include "library/clip_thumbnail.hpp"
#include "library/library_files.hpp"
#include "library/mp4_duration.hpp"
#include "library/thumbs_folder.hpp"
#include "process/ffmpeg_process.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace tcm {

namespace fs = std::filesystem;

namespace {

// A whole piece as a decimal floating-point number, independent of the locale.
std::optional<double> parse_decimal(std::string_view s) {
  // from_chars takes no "+"; one leading "+" is still a number.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> parse_ffmpeg_duration(std::string_view description) {
  constexpr std::string_view kMark = "Duration:";
  size_t at = description.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = trim_unicode_space_start(description.substr(at + kMark.size()));
  if (size_t comma = rest.find(','); comma != std::string_view::npos) rest = rest.substr(0, comma);
  rest = trim_unicode_space(rest);
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos && i < 2) return std::nullopt;
    auto v = parse_decimal(rest.substr(0, colon));
    if (!v) return std::nullopt;
    parts[i] = *v;
    if (colon != std::string_view::npos) rest = rest.substr(colon + 1);
  }
  double seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  return std::round(seconds * 100) / 100;
}

std::optional<double> clip_duration(const fs::path& clip) {
  // Reading the header spares an ffmpeg start; ffmpeg still answers for what the header cannot.
  if (auto d = mp4_header_duration(clip)) return d;
  std::string description;
  if (auto out = run_to_end(ffmpeg_command(duration_probe_args(lossy_utf8(clip.native())))))
    description = lossy_utf8(out->err);
  return parse_ffmpeg_duration(description);
}

std::optional<double> probe_clip(const fs::path& clips_dir, const fs::path& clip,
                                 const std::string& kind) {
  std::optional<double> duration = clip_duration(clip);
  nlohmann::json entry = nlohmann::json::object();
  entry["duration"] = duration && std::isfinite(*duration) ? nlohmann::json(*duration) : nullptr;
  entry["kind"] = kind;
  update_library_meta(clips_dir, [&](LibraryMeta& meta) {
    meta[lossy_utf8(clip.filename().native())] = entry;
    return true;
  });
  return duration;
}

std::optional<double> probe_clip_and_thumbnail(const fs::path& clips_dir, const fs::path& clip,
                                               const std::string& kind) {
  fs::path thumb = thumb_path(clips_dir, lossy_utf8(clip.filename().native()));
  std::error_code ec;
  fs::create_directories(thumb.parent_path(), ec);
  // Made in the program, which spares an ffmpeg start; ffmpeg still tries what it cannot read.
  if (thumbs_folder_is_real(clips_dir) && !write_clip_thumbnail(clip, thumb) &&
      !run_ffmpeg(thumbnail_args(lossy_utf8(clip.native()), lossy_utf8(thumb.native()))))
    fs::remove(thumb, ec);  // what a failed write left is no picture
  return probe_clip(clips_dir, clip, kind);
}

}  // namespace tcm
