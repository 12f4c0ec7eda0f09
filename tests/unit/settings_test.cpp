/*
 * Tests the settings record's conversions. settings_from_json checks each key on its own, keeping
 * an allowed value and otherwise using that key's default. settings_to_json gives compact JSON,
 * settings_file_text gives the indented file layout, and load_settings reads settings.json from a
 * folder. Expected results are compared as exact strings, so key order and spacing are part of
 * what is checked.
 */
#include <gtest/gtest.h>

#include "settings/settings.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

using nlohmann::json;

struct SettingsCase {
  const char* name;
  const char* input;     // JSON text handed to settings_from_json
  const char* expected;  // the record as compact JSON
};

// The compact JSON of a default-constructed Settings, with its keys in the order settings_to_json
// writes them.
const char* kDefaults =
    R"({"clipSeconds":30,"clipHotkey":"F8","recordHotkey":"F9","sourceId":null,"autoStartBuffer":false,"discordPresence":true,"resolution":"1080p","fps":60,"systemAudio":true,"micAudio":false})";

TEST(SettingsFromJson, AcceptsOnlyTheAllowedValuesPerKey) {
  // Input that is not an object gives every default, and a lone key changes only that key.
  const SettingsCase cases[] = {
      {"array", "[1,2]", kDefaults},
      {"number", "5", kDefaults},
      {"empty object", "{}", kDefaults},
      {"only clipSeconds", R"({"clipSeconds":120})",
       R"({"clipSeconds":120,"clipHotkey":"F8","recordHotkey":"F9","sourceId":null,"autoStartBuffer":false,"discordPresence":true,"resolution":"1080p","fps":60,"systemAudio":true,"micAudio":false})"},
      {"every key valid",
       R"({"clipSeconds":600,"clipHotkey":"Ctrl+Shift+K","recordHotkey":"num5","sourceId":"screen:1","autoStartBuffer":true,"discordPresence":false,"resolution":"native","fps":30,"systemAudio":false,"micAudio":true})",
       R"({"clipSeconds":600,"clipHotkey":"Ctrl+Shift+K","recordHotkey":"num5","sourceId":"screen:1","autoStartBuffer":true,"discordPresence":false,"resolution":"native","fps":30,"systemAudio":false,"micAudio":true})"},
  };
  for (const auto& c : cases) {
    // Comparing text rather than parsed JSON also checks the order of the keys.
    EXPECT_EQ(settings_to_json(settings_from_json(json::parse(c.input))), c.expected) << c.name;
  }
}

TEST(SettingsFromJson, RejectedValuesGiveThatKeysDefault) {
  struct KeyCase {
    const char* patch;
    const char* key;
    json expected;
  };
  // clipSeconds accepts only JSON integers from an allowed set: 60.0 and 6e1 are rejected even
  // though they equal 60, as are -30 and the string "60", while 15 is kept. fps 30 is kept, but 45
  // and true fall back to 60. Empty or non-string hotkeys, and a sourceId that is empty or not a
  // string, give the defaults. Resolution matching is case-sensitive, so "1440p" is kept and
  // "1440P" is not. Boolean keys take only real JSON booleans.
  const KeyCase cases[] = {
      {R"({"clipSeconds":45})", "clipSeconds", 30},
      {R"({"clipSeconds":60.0})", "clipSeconds", 30},
      {R"({"clipSeconds":6e1})", "clipSeconds", 30},
      {R"({"clipSeconds":-30})", "clipSeconds", 30},
      {R"({"clipSeconds":"60"})", "clipSeconds", 30},
      {R"({"clipSeconds":15})", "clipSeconds", 15},
      {R"({"fps":45})", "fps", 60},
      {R"({"fps":30})", "fps", 30},
      {R"({"fps":true})", "fps", 60},
      {R"({"clipHotkey":""})", "clipHotkey", "F8"},
      {R"({"recordHotkey":7})", "recordHotkey", "F9"},
      {R"({"sourceId":""})", "sourceId", nullptr},
      {R"({"sourceId":null})", "sourceId", nullptr},
      {R"({"sourceId":3})", "sourceId", nullptr},
      {R"({"resolution":"1440p"})", "resolution", "1440p"},
      {R"({"resolution":"1440P"})", "resolution", "1080p"},
      {R"({"resolution":"4k"})", "resolution", "1080p"},
      {R"({"discordPresence":0})", "discordPresence", true},
      {R"({"discordPresence":null})", "discordPresence", true},
      {R"({"systemAudio":"false"})", "systemAudio", true},
      {R"({"micAudio":1})", "micAudio", false},
      {R"({"autoStartBuffer":"true"})", "autoStartBuffer", false},
  };
  for (const auto& c : cases) {
    // The compact text is parsed again so that a single key can be read from it.
    json got = json::parse(settings_to_json(settings_from_json(json::parse(c.patch))));
    EXPECT_EQ(got[c.key], c.expected) << c.patch;
  }
}

// One key per line with two-space indent and ": " between key and value, and no newline after the
// closing brace.
TEST(SettingsFile, LayoutIsOneKeyPerLineWithoutFinalNewline) {
  Settings s;
  s.sourceId = "screen:1";
  // A quote and a backslash must be escaped in the file, while the non-ASCII é is written as it
  // is.
  s.clipHotkey = "Ctrl+\"Q\"\\é";
  EXPECT_EQ(settings_file_text(s), "{\n"
                                   "  \"clipSeconds\": 30,\n"
                                   "  \"clipHotkey\": \"Ctrl+\\\"Q\\\"\\\\é\",\n"
                                   "  \"recordHotkey\": \"F9\",\n"
                                   "  \"sourceId\": \"screen:1\",\n"
                                   "  \"autoStartBuffer\": false,\n"
                                   "  \"discordPresence\": true,\n"
                                   "  \"resolution\": \"1080p\",\n"
                                   "  \"fps\": 60,\n"
                                   "  \"systemAudio\": true,\n"
                                   "  \"micAudio\": false\n"
                                   "}");
}

// With no file present, load_settings gives the defaults and must not create the file.
TEST(LoadSettings, MissingOrBrokenFilesGiveDefaultsAndWriteNothing) {
  auto dir = test::make_temp_dir("tcm-settings");
  EXPECT_EQ(load_settings(dir), Settings{});
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));

  test::write_file(dir / "settings.json", "{not json");
  EXPECT_EQ(load_settings(dir), Settings{});
  // A 0xFF byte is never valid UTF-8, so the whole file is ignored.
  test::write_file(dir / "settings.json", "{\"clipSeconds\": 1\xff}");
  EXPECT_EQ(load_settings(dir), Settings{});

  // Extra spaces are tolerated and an unknown key is ignored, while the valid fps is taken.
  test::write_file(dir / "settings.json", "{ \"fps\" : 30, \"extra\": [1] }");
  Settings expected;
  expected.fps = 30;
  EXPECT_EQ(load_settings(dir), expected);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tcm
