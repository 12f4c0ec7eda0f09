/*
 * Answers app_info with one JSON object; a clips folder that has no string form is sent as an
 * empty string.
 */
#include "app/app_info.hpp"

#include "library/library_files.hpp"

namespace tcm {

Answer app_info(const AppState& state) {
  auto dir = path_to_string(state.clips_dir);
  nlohmann::json info;
  info["clipsDir"] = dir ? *dir : std::string();
  info["platform"] = state.is_windows ? "windows" : "linux";
  info["version"] = kAppVersion;
  return to_answer_value(info);
}

}  // namespace tcm
