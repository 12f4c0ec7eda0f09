/*
 * Tests for migrate_library, which moves clips from an older folder into the library folder along
 * with their thumbnails and metadata entries and returns the moved names, and for setup_app, which
 * runs that migration at start. The Folders fixture makes a temporary root holding only the target
 * folder, so each test decides whether the older folder exists. clip() writes a video, a thumbnail
 * and an optional entry in either folder. listing() gives a sorted view of every name in a folder,
 * hidden ones included, for exact comparisons.
 */
#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "library/library_files.hpp"
#include "library/migration.hpp"
#include "support/recorder.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Names = std::vector<std::string>;

struct Folders {
  fs::path root = test::make_temp_dir("tcm-migrate");
  fs::path source = root / "Movies" / "Tolvecam";
  fs::path target = root / "Documents" / "Tolvecam" / "Recordings";
  // Only the target is created, so a test without source files exercises the missing older folder.
  Folders() { fs::create_directories(target); }
  ~Folders() { fs::remove_all(root); }

  void clip(const fs::path& dir, const std::string& name, json entry = nullptr) {
    test::write_file(dir / name, "video " + name);
    test::write_file(thumb_path(dir, name), "thumb " + name);
    if (!entry.is_null()) {
      // The entry is added by load, change and save so that several clips in one folder keep each
      // other's entries.
      LibraryMeta m = load_library_meta(dir);
      m[name] = entry;
      ASSERT_TRUE(save_library_meta(dir, m).ok());
    }
  }
  Names listing(const fs::path& dir) {
    Names out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(Migration, NoOlderFolderOrNoClips) {
  Folders f;
  EXPECT_EQ(migrate_library(f.source, f.target), Names{});
  // With no older folder, migration leaves the target exactly as it was.
  EXPECT_FALSE(fs::exists(f.target / ".thumbs")) << "nothing is created without an older folder";

  test::write_file(f.source / "notes.txt", "n");
  test::write_file(f.source / ".c.mp4", "hidden");
  test::write_file(f.source / ".tolvecam.json", R"({"notes.txt": 1})");
  // Plain files, hidden names and a metadata entry for a non-clip are not migrated, yet the
  // target's thumbnail folder is still created.
  EXPECT_EQ(migrate_library(f.source, f.target), Names{});
  EXPECT_TRUE(fs::is_directory(f.target / ".thumbs"));
  EXPECT_EQ(f.listing(f.source), (Names{".c.mp4", ".tolvecam.json", "notes.txt"}));
  EXPECT_EQ(test::read_file(f.source / ".tolvecam.json"), R"({"notes.txt": 1})");
  EXPECT_FALSE(fs::exists(f.target / ".tolvecam.json"));
}

TEST(Migration, MovesClipsThumbnailsAndEntries) {
  Folders f;
  json a = {{"duration", 12.5}, {"kind", "clip"}};
  json b = {{"odd", true}};
  f.clip(f.source, "a.mp4", a);
  f.clip(f.source, "B.MP4", b);
  test::write_file(f.source / ".c.mp4", "hidden");
  test::write_file(f.source / "notes.txt", "n");
  f.clip(f.target, "kept.mp4", {{"kind", "recording"}});

  Names moved = migrate_library(f.source, f.target);
  // The returned order is not fixed, so it is sorted. Uppercase "B.MP4" sorts before "a.mp4", and
  // it counts as a clip despite its uppercase extension.
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, (Names{"B.MP4", "a.mp4"}));
  EXPECT_EQ(test::read_file(f.target / "a.mp4"), "video a.mp4");
  EXPECT_EQ(test::read_file(thumb_path(f.target, "B.MP4")), "thumb B.MP4");
  auto meta = load_library_meta(f.target);
  EXPECT_EQ(meta["a.mp4"], a);
  EXPECT_EQ(meta["B.MP4"], b);
  // Entries already in the target survive next to the merged ones.
  EXPECT_EQ(meta["kept.mp4"], json({{"kind", "recording"}}));
  // The emptied metadata and thumbnail folder go; the folder stays for what is left in it.
  EXPECT_EQ(f.listing(f.source), (Names{".c.mp4", "notes.txt"}));
}

TEST(Migration, ExistingNameStaysBehind) {
  Folders f;
  f.clip(f.source, "same.mp4", {{"kind", "clip"}});
  f.clip(f.source, "new.mp4", {{"kind", "clip"}});
  test::write_file(f.target / "same.mp4", "the library's own");

  // A name already taken in the target is not overwritten. That clip stays in the source with its
  // thumbnail and entry, so the source's metadata and thumbnail folder remain.
  EXPECT_EQ(migrate_library(f.source, f.target), Names{"new.mp4"});
  EXPECT_EQ(test::read_file(f.target / "same.mp4"), "the library's own");
  EXPECT_EQ(f.listing(f.source), (Names{".thumbs", ".tolvecam.json", "same.mp4"}));
  EXPECT_EQ(load_library_meta(f.source), json({{"same.mp4", {{"kind", "clip"}}}}));
  EXPECT_FALSE(load_library_meta(f.target).contains("same.mp4"));
}

TEST(Migration, EverythingMovedRemovesTheOlderFolder) {
  Folders f;
  f.clip(f.source, "one.mp4", {{"kind", "clip"}});
  f.clip(f.source, "two.mp4");
  EXPECT_EQ(migrate_library(f.source, f.target).size(), 2u);
  // With nothing left behind the source folder itself goes, but its parent is kept.
  EXPECT_FALSE(fs::exists(f.source));
  EXPECT_TRUE(fs::exists(f.source.parent_path()));
  EXPECT_EQ(f.listing(f.target), (Names{".thumbs", ".tolvecam.json", "one.mp4", "two.mp4"}));
}

TEST(Migration, SameFolderDoesNothing) {
  Folders f;
  f.clip(f.target, "a.mp4", {{"kind", "clip"}});
  std::string meta = test::read_file(f.target / ".tolvecam.json");
  // A trailing slash and a doubled slash name the same folder, and each must be recognised as the
  // target so nothing is moved onto itself.
  for (const fs::path& same : {f.target, fs::path(f.target.string() + "/"),
                               fs::path(f.root.string() + "//Documents/Tolvecam/Recordings")}) {
    EXPECT_EQ(migrate_library(same, f.target), Names{}) << same;
    EXPECT_EQ(test::read_file(f.target / ".tolvecam.json"), meta);
    EXPECT_TRUE(fs::exists(f.target / "a.mp4"));
  }
}

TEST(Migration, UnreadableSourceMetadataIsKeptAside) {
  Folders f;
  f.clip(f.source, "a.mp4");
  test::write_file(f.source / ".tolvecam.json", "{not json");
  EXPECT_EQ(migrate_library(f.source, f.target), Names{"a.mp4"});
  ASSERT_TRUE(fs::exists(f.source)) << "the kept copy stays in the older folder";
  Names left = f.listing(f.source);
  ASSERT_EQ(left.size(), 1u);
  // rfind with position 0 checks only for the prefix, since the kept copy's suffix varies.
  EXPECT_EQ(left[0].rfind(".tolvecam.json.unreadable-", 0), 0u);
  EXPECT_EQ(test::read_file(f.source / left[0]), "{not json");
}

TEST(SetupMigration, PrintsTheMigrateLineOnce) {
  test::TempHome home;
  test::Recorder recorder;
  for (const char* n : {"c1.mp4", "c2.mp4", "c3.mp4"})
    test::write_file(home.movies_dir() / "Tolvecam" / n, n);

  testing::internal::CaptureStdout();
  auto state = setup_app(recorder.handle(), {});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(state.ok()) << state.error();
  // The three clips sit in the older folder under the temporary home, and setup prints exactly one
  // summary line with their count.
  EXPECT_EQ(out, "[migrate] moved 3 clip(s) to " + home.clips_dir().string() + "\n");
  EXPECT_TRUE(fs::exists(home.clips_dir() / "c2.mp4"));
  EXPECT_FALSE(fs::exists(home.movies_dir() / "Tolvecam"));
  EXPECT_EQ((*state)->discord.lock()->last.clips, 3u) << "the status counts the moved clips";

  testing::internal::CaptureStdout();
  // The older folder is gone after the first run, so a second setup migrates nothing and prints
  // nothing.
  auto again = setup_app(recorder.handle(), {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(again.ok());
}

}  // namespace
}  // namespace tcm
