#pragma once
#include <nlohmann/json.hpp>

#include "app/command.hpp"

namespace tcm {

Answer settings_get(AppState& state);
// Merges `patch` into the current record, checks every key, writes "settings.json" and only then
// replaces the record in memory.
Answer settings_set(AppState& state, const AppHandle& app, const nlohmann::json& patch);

}  // namespace tcm
