/*
 * Converts between the settings JSON and the Settings record. Each key is read on its own by a
 * picker, and any missing, mistyped or disallowed value falls back to that field's default, never
 * failing the whole record. Writing goes through settings_to_ordered_json, so the compact text and
 * the file text list the keys in one order.
 */
#include "settings/settings.hpp"

#include "util/answer.hpp"
#include "util/files.hpp"
#include "util/json_depth.hpp"

namespace tcm {

namespace {

using json = nlohmann::json;

const json* find_key(const json& v, const char* key) {
  // A document that is not an object yields null for every key, so all fields take their defaults.
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Only a non-negative integer literal in the allowed set is accepted: 60.0, -30 or "60" are not.
uint32_t pick_uint(const json& v, const char* key, std::initializer_list<uint64_t> allowed,
                   uint32_t fallback) {
  const json* f = find_key(v, key);
  if (!f || !f->is_number_integer()) return fallback;
  // Negative signed values are turned away before the unsigned read, which would otherwise turn
  // them into huge numbers; 45 is not in the set for clipSeconds and gives 30.
  if (f->is_number_unsigned() ? false : f->get<int64_t>() < 0) return fallback;
  uint64_t n = f->get<uint64_t>();
  for (auto a : allowed)
    if (n == a) return static_cast<uint32_t>(n);
  return fallback;
}

std::string pick_nonempty(const json& v, const char* key, const char* fallback) {
  const json* f = find_key(v, key);
  // An empty string counts as missing, so "" for a hotkey keeps "F8" or "F9".
  if (f && f->is_string() && !f->get_ref<const std::string&>().empty())
    return f->get<std::string>();
  return fallback;
}

bool pick_true_only(const json& v, const char* key) {
  const json* f = find_key(v, key);
  // Only a JSON true gives true: the string "true", 1 or null all give false.
  return f && f->is_boolean() && f->get<bool>();
}

bool pick_unless_false(const json& v, const char* key) {
  const json* f = find_key(v, key);
  // Only a JSON false gives false: a missing key, null or 0 all give true.
  return !(f && f->is_boolean() && !f->get<bool>());
}

}  // namespace

Settings settings_from_json(const json& v) {
  Settings s;
  s.clipSeconds = pick_uint(v, "clipSeconds", {15, 30, 60, 120, 300, 600}, 30);
  s.clipHotkey = pick_nonempty(v, "clipHotkey", "F8");
  s.recordHotkey = pick_nonempty(v, "recordHotkey", "F9");
  // An empty or non-string sourceId leaves the field empty, which is written back as null.
  if (const json* f = find_key(v, "sourceId");
      f && f->is_string() && !f->get_ref<const std::string&>().empty())
    s.sourceId = f->get<std::string>();
  s.autoStartBuffer = pick_true_only(v, "autoStartBuffer");
  s.discordPresence = pick_unless_false(v, "discordPresence");
  s.resolution = "1080p";
  if (const json* f = find_key(v, "resolution"); f && f->is_string()) {
    const auto& r = f->get_ref<const std::string&>();
    // Any other text, including a different case such as "1080P", keeps "1080p".
    if (r == "720p" || r == "1080p" || r == "1440p" || r == "native") s.resolution = r;
  }
  s.fps = pick_uint(v, "fps", {30, 60}, 60);
  s.systemAudio = pick_unless_false(v, "systemAudio");
  s.micAudio = pick_true_only(v, "micAudio");
  return s;
}

nlohmann::ordered_json settings_to_ordered_json(const Settings& s) {
  nlohmann::ordered_json o;
  o["clipSeconds"] = s.clipSeconds;
  o["clipHotkey"] = s.clipHotkey;
  o["recordHotkey"] = s.recordHotkey;
  o["sourceId"] = value_or_null(s.sourceId);
  o["autoStartBuffer"] = s.autoStartBuffer;
  o["discordPresence"] = s.discordPresence;
  o["resolution"] = s.resolution;
  o["fps"] = s.fps;
  o["systemAudio"] = s.systemAudio;
  o["micAudio"] = s.micAudio;
  return o;
}

std::string settings_to_json(const Settings& s) {
  // The replace handler turns invalid UTF-8 in strings into replacement characters rather than
  // throwing while dumping.
  return settings_to_ordered_json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string settings_file_text(const Settings& s) {
  return settings_to_ordered_json(s).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Settings load_settings(const std::filesystem::path& data_dir) {
  auto text = read_text_file(data_dir / "settings.json");
  if (!text) return Settings{};
  json v = parse_json_limited(*text);
  // Text that does not parse comes back as a discarded value, and then every field takes its
  // default.
  if (v.is_discarded()) return Settings{};
  return settings_from_json(v);
}

}  // namespace tcm
