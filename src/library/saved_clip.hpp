#pragma once
// The answer of a clip save or a finished recording, and the notice that tells the user.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/app_handle.hpp"
#include "util/result.hpp"

namespace tcm {

// {"duration": seconds or null, "file": absolute path}
Result<nlohmann::ordered_json> saved_clip_json(const std::filesystem::path& file,
                                               std::optional<double> duration);

// "Clip saved (31s)": the duration rounded half away from zero; no duration reads 0.
std::string clip_saved_title(const nlohmann::ordered_json& saved_clip);

// A desktop notification with `title` and the fixed "saved to" body; failures are dropped.
void notify_saved(const AppHandle& app, const std::string& title);

}  // namespace tcm
