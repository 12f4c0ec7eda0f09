#pragma once
// settings/: Settings is the one settings value. settings_from_json checks and defaults every
// field, load_settings reads the file, settings_to_ordered_json is what the page gets; the
// application keeps the value under the main lock.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tcm {

struct Settings {
  uint32_t clipSeconds = 30;
  std::string clipHotkey = "F8";
  std::string recordHotkey = "F9";
  std::optional<std::string> sourceId;
  bool autoStartBuffer = false;
  bool discordPresence = true;
  std::string resolution = "1080p";
  uint32_t fps = 60;
  bool systemAudio = true;
  bool micAudio = false;

  bool operator==(const Settings&) const = default;
};

// Builds a record key by key; a missing or unaccepted value takes that key's default.
Settings settings_from_json(const nlohmann::json& value);
// The record as an object with the ten keys in field order.
nlohmann::ordered_json settings_to_ordered_json(const Settings& s);
// Compact text, keys in field order.
std::string settings_to_json(const Settings& s);
// The layout of "settings.json": one key per line, two-space indent, no final line break.
std::string settings_file_text(const Settings& s);
// Reads "settings.json" of the data folder; defaults when missing, unreadable or not JSON.
Settings load_settings(const std::filesystem::path& data_dir);

}  // namespace tcm
