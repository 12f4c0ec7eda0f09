#pragma once
#include <nlohmann/json.hpp>

#include "app/command.hpp"

namespace tcm {

Answer settings_get(AppState& state);
// Merges `patch` into the current record, checks every key, writes "settings.json" and only then
// replaces the record in memory.
Answer settings_set(AppState& state, const AppHandle& app, const nlohmann::json& patch);

// While a hotkey field of the page waits for keys, the hotkeys are let go, so that a press
// reaches the field instead of firing; the end of the pause takes the keys in force again.
Answer hotkeys_pause(AppState& state, const AppHandle& app, bool paused);

}  // namespace tcm
