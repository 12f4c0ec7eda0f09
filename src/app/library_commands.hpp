#pragma once
#include <optional>
#include <string>

#include "app/command.hpp"

namespace tcm {

// Every clip of the clips folder, newest first.
Answer library_list(AppState& state);
// {"name": new name} or {"error": message}; never replaces another file.
Answer library_rename(AppState& state, const AppHandle& app, const std::string& name,
                      const std::string& new_base);
// {} or {"error": "invalid clip name"}; refreshes the status.
Answer library_delete(AppState& state, const AppHandle& app, const std::string& name);
// Shows the clip in the file manager, or opens the clips folder; answers null.
Answer library_reveal(AppState& state, const AppHandle& app,
                      const std::optional<std::string>& name);

}  // namespace tcm
