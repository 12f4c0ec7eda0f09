#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "support/temp_home.hpp"
#include "util/files.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;

// The entry read on the second call is lost to an I/O error; every other read works.
int g_calls = 0;
dirent* loses_second_entry(DIR* dir) {
  dirent* e = ::readdir(dir);
  if (++g_calls == 2 && e) {
    errno = EIO;
    return nullptr;
  }
  return e;
}
dirent* always_fails(DIR*) {
  errno = EIO;
  return nullptr;
}

TEST(ListFolder, AnUnreadableEntryIsSkippedAndTheListingGoesOn) {
  fs::path dir = test::make_temp_dir("tcm-list");
  for (const char* name : {"a.mkv", "b.mkv", "c.mkv", "d.mkv", "e.mkv"})
    test::write_file(dir / name, "x");

  auto all = list_folder(dir);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 5u);

  g_calls = 0;
  auto some = list_folder(dir, loses_second_entry);
  ASSERT_TRUE(some);
  // One entry ("." or ".." or a file, as the file system orders them) is lost; the rest are there.
  EXPECT_GE(some->size(), 4u);
  for (const auto& p : *some) EXPECT_NE(std::find(all->begin(), all->end(), p), all->end()) << p;
  EXPECT_GT(g_calls, 3);

  auto none = list_folder(dir, always_fails);
  ASSERT_TRUE(none);  // a folder that keeps failing ends the listing instead of looping
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(list_folder(dir / "missing"));
}

}  // namespace
}  // namespace tcm
