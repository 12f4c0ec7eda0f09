/*
 * Tests list_clips and the library_list answer against real temporary folders: which files count
 * as clips, their order, size and mtime, and the kind, duration and thumbnail taken from
 * .tolvecam.json and the .thumbs folder. Folder makes a temporary directory that is removed when
 * it is destroyed, and writes each file with a fixed modification time, so ordering by time gives
 * known results.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "app/library_commands.hpp"
#include "library/library_list.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;

// Sets both access and modification time without following links. A failed ASSERT here returns
// from this helper only, not from the test.
void set_mtime(const fs::path& p, time_t secs) {
  struct timeval tv[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::lutimes(p.c_str(), tv), 0);
}

struct Folder {
  fs::path dir = test::make_temp_dir("tcm-lib");
  ~Folder() { fs::remove_all(dir); }
  void clip(const std::string& name, time_t mtime, const std::string& bytes = "data") {
    test::write_file(dir / name, bytes);
    set_mtime(dir / name, mtime);
  }
};

// Newest first, and the extension is matched without regard to case. Hidden files, other
// extensions, ".mp" and the .thumbs directory are left out. The mtime is in milliseconds, so 2000
// s becomes 2000000.0.
TEST(ListClips, OrderAndWhatCounts) {
  Folder f;
  f.clip("b.mp4", 1000);
  f.clip("a.MP4", 2000);
  f.clip(".hidden.mp4", 3000);
  f.clip("notes.txt", 4000);
  f.clip("x.mp", 4000);
  fs::create_directories(f.dir / ".thumbs");
  auto list = list_clips(f.dir);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "a.MP4");
  EXPECT_EQ(list[1].name, "b.mp4");
  EXPECT_EQ(list[0].mtime, 2000000.0);
  EXPECT_EQ(list[1].size, 4u);
  EXPECT_EQ(list[1].path, (f.dir / "b.mp4").string());
}

// With no metadata entry, the recovered recording's kind comes from its name. Entries with a
// duration or kind of the wrong JSON type fall back to "clip" with no duration.
TEST(ListClips, KindsDurationsAndThumbsFromMetadata) {
  Folder f;
  f.clip("Tolvecam Recording (recovered) 2025-01-01 10-00-00.mp4", 10);
  f.clip("holiday.mp4", 20);
  f.clip("int.mp4", 30);
  f.clip("odd.mp4", 40);
  f.clip("RECORDING later.mp4", 50);
  test::write_file(f.dir / ".thumbs" / "int.mp4.jpg", "jpg");
  test::write_file(f.dir / ".tolvecam.json", R"({
    "int.mp4": {"duration": 12, "kind": "clip"},
    "odd.mp4": {"duration": "12", "kind": 5},
    "RECORDING later.mp4": {"duration": 3.25, "kind": "clip"}
  })");
  std::map<std::string, LibraryEntry> by;
  for (auto& e : list_clips(f.dir)) by[e.name] = e;
  ASSERT_EQ(by.size(), 5u);
  EXPECT_EQ(by["Tolvecam Recording (recovered) 2025-01-01 10-00-00.mp4"].kind, "recording");
  EXPECT_FALSE(by["Tolvecam Recording (recovered) 2025-01-01 10-00-00.mp4"].duration);
  EXPECT_EQ(by["holiday.mp4"].kind, "clip");
  EXPECT_EQ(by["int.mp4"].duration, 12.0);
  EXPECT_EQ(by["int.mp4"].thumb, (f.dir / ".thumbs" / "int.mp4.jpg").string());
  EXPECT_FALSE(by["holiday.mp4"].thumb);
  EXPECT_EQ(by["odd.mp4"].kind, "clip");
  EXPECT_FALSE(by["odd.mp4"].duration);
  EXPECT_EQ(by["RECORDING later.mp4"].kind, "clip");  // the entry's kind wins over the name
  EXPECT_EQ(by["RECORDING later.mp4"].duration, 3.25);
}

// Files with equal mtimes keep the directory listing's order, so the sort must be stable; a
// missing folder gives an empty list rather than an error.
TEST(ListClips, EqualTimesKeepListingOrderAndMissingFolderIsEmpty) {
  Folder f;
  for (auto n : {"c.mp4", "a.mp4", "b.mp4"}) f.clip(n, 500);
  std::vector<std::string> listing;
  for (auto& e : fs::directory_iterator(f.dir)) listing.push_back(e.path().filename());
  std::vector<std::string> got;
  for (auto& e : list_clips(f.dir)) got.push_back(e.name);
  EXPECT_EQ(got, listing);
  EXPECT_TRUE(list_clips(f.dir / "missing").empty());
}

// The JSON keys follow a fixed order, and a clip with no thumbnail gets "thumb":null rather than
// dropping the key.
TEST(LibraryList, AnswerKeepsFieldOrder) {
  Folder f;
  f.clip("one.mp4", 1234, "12345");
  test::write_file(f.dir / ".tolvecam.json", R"({"one.mp4":{"duration":30.52,"kind":"clip"}})");
  AppState state;
  state.clips_dir = f.dir;
  auto a = library_list(state);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->dump(), "[{\"name\":\"one.mp4\",\"path\":\"" + (f.dir / "one.mp4").string() +
                           "\",\"thumb\":null,\"size\":5,\"mtime\":1234000.0,\"kind\":\"clip\","
                           "\"duration\":30.52}]");
}

}  // namespace
}  // namespace tcm
