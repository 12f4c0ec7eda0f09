#pragma once
#include "app/command.hpp"

namespace tcm {

inline constexpr const char* kAppVersion = TOLVECAM_VERSION;

// {"clipsDir", "platform", "version"}
Answer app_info(const AppState& state);

}  // namespace tcm
