/*
 * Builds the JSON answer for a saved clip, turns that answer into a notification title, and posts
 * the title through the app handle. clip_saved_title reads back the "duration" key that
 * saved_clip_json writes.
 */
#include "library/saved_clip.hpp"

#include <cmath>

#include "library/library_files.hpp"
#include "util/trace.hpp"

namespace tcm {

Result<nlohmann::ordered_json> saved_clip_json(const std::filesystem::path& file,
                                               std::optional<double> duration) {
  auto text = TRY(path_to_string(file));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // A duration that is NaN or infinite is stored as null, the same as no duration.
  if (duration && std::isfinite(*duration)) out["duration"] = *duration;
  else out["duration"] = nullptr;
  out["file"] = text;
  return out;
}

std::string clip_saved_title(const nlohmann::ordered_json& saved_clip) {
  double seconds = 0;
  auto it = saved_clip.find("duration");
  if (it != saved_clip.end() && it->is_number()) seconds = it->get<double>();
  // Example: 30.5 rounds to 31, giving "Clip saved (31s)"; a null or non-number duration gives
  // "Clip saved (0s)".
  return "Clip saved (" + std::to_string(static_cast<long long>(std::round(seconds))) + "s)";
}

void notify_saved(const AppHandle& app, const std::string& title) {
  if (!app.notify) return;
  try {
    app.notify(title, "Saved to Documents › Tolvecam › Recordings");
  } catch (...) {
    trace_caught("showing the saved notification");
  }
}

}  // namespace tcm
