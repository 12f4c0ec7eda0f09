#pragma once
// Cutting the last seconds of the replay buffer into a clip, by stream copy.
#include <filesystem>
#include <string>
#include <vector>

#include "capture/capture_slots.hpp"
#include "platform/app_handle.hpp"
#include "util/answer.hpp"

namespace tcm {

// folder/name for each planned name whose file exists, as text.
std::vector<std::string> segment_paths(const std::filesystem::path& folder,
                                       const std::vector<std::string>& files);

// The cut, thumbnail, duration and metadata: the SavedClip, or the text answered as {"error"}.
Result<nlohmann::ordered_json> cut_clip(CaptureState& state);
// The command's body; it blocks.
Answer clip_save_blocking(const AppHandle& app, CaptureState& state);

}  // namespace tcm
