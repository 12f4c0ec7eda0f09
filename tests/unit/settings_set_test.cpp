/*
 * Tests settings_set, which merges a JSON patch into the current settings record, stores the
 * result and writes it to settings.json in the data folder. Each test builds a SettingsState whose
 * AppState points at a temporary data folder, sends patches through the recorder's handle, and
 * checks three things: the returned record, the file's exact text, and what load_settings reads
 * back.
 */
#include <gtest/gtest.h>

#include "app/settings_commands.hpp"
#include "support/recorder.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Fixture shared by the tests; the constructor points data_dir into the temporary home so every
// write lands there.
struct SettingsState {
  test::TempHome home;
  test::Recorder recorder;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  SettingsState() { state->data_dir = home.data_dir(); }
  json set(const json& patch) {
    auto a = settings_set(*state, recorder.handle(), patch);
    // Prints the error text when the command fails; on failure set returns null JSON, so the
    // test's later comparisons fail rather than reading an error as a record.
    EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error());
    return a.ok() ? json::parse(a->dump()) : json();
  }
};

TEST(SettingsSet, MergesPatchOverCurrentRecordAndWritesTheFile) {
  SettingsState s;
  // The folder does not exist yet, so settings_set must create it before writing.
  EXPECT_FALSE(fs::exists(s.home.data_dir()));
  json first = s.set({{"fps", 30}, {"clipSeconds", 120}, {"unknown", "kept out"}});
  EXPECT_EQ(first["fps"], 30);
  EXPECT_EQ(first["clipSeconds"], 120);
  EXPECT_FALSE(first.contains("unknown"));

  // Only the keys of the patch change; a rejected value gives the default, not the old value.
  json second = s.set({{"fps", 45}});
  // 45 is not an allowed fps, so the key falls back to its default of 60, not to the 30 set
  // before.
  EXPECT_EQ(second["fps"], 60);
  EXPECT_EQ(second["clipSeconds"], 120);

  // The file holds exactly the text settings_file_text gives for the returned record.
  EXPECT_EQ(test::read_file(s.home.data_dir() / "settings.json"),
            settings_file_text(settings_from_json(second)));
  EXPECT_EQ(load_settings(s.home.data_dir()), settings_from_json(second));
}

TEST(SettingsSet, NonObjectPatchesKeepEveryValueAndRewriteTheFile) {
  SettingsState s;
  s.set({{"resolution", "720p"}});
  // Null, an array, an empty object and a number: none carries a key, so resolution keeps 720p.
  for (json patch : {json(nullptr), json::array({1}), json::object(), json(7)}) {
    // Removing the file first proves that each call writes it again.
    fs::remove(s.home.data_dir() / "settings.json");
    json got = s.set(patch);
    EXPECT_EQ(got["resolution"], "720p") << patch.dump();
    EXPECT_TRUE(fs::exists(s.home.data_dir() / "settings.json")) << patch.dump();
  }
}

TEST(SettingsSet, WriteFailureRejectsAndKeepsTheOldRecord) {
  SettingsState s;
  // The data folder cannot be created where a file stands.
  fs::create_directories(s.home.data_dir().parent_path());
  // A plain file at the data folder's path makes creating the folder fail.
  test::write_file(s.home.data_dir(), "a file, not a folder");
  auto a = settings_set(*s.state, s.recorder.handle(), {{"fps", 30}});
  ASSERT_FALSE(a.ok());
  EXPECT_NE(a.error().find("(os error "), std::string::npos) << a.error();
  auto now = settings_get(*s.state);
  // After the failed write the stored record still has the default fps of 60, not the patch's 30.
  EXPECT_EQ(json::parse(now->dump())["fps"], 60);
}

}  // namespace
}  // namespace tcm
