/*
 * Tests the saved screen-share record: a restore token stored with its monitor, then read back and
 * matched against monitors. Matching compares the four numbers but not the name. Storing an empty
 * token removes the file. Loading refuses an empty file, text that is not JSON, JSON that is not
 * an object, and a restoreToken that is not a string or is empty.
 */
#include <gtest/gtest.h>

#include "platform/wayland/restore_token.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;

TEST(SavedShare, KeepsTheTokenWithItsMonitorAndForgetsIt) {
  fs::path dir = test::make_temp_dir("tcm-share");
  fs::path file = dir / "data" / "screen-share.json";  // its folder is made on the first store
  EXPECT_FALSE(load_saved_share(file));

  store_saved_share(file, SavedShare{"tok-1", MonitorInfo{"", 1920, 0, 2560, 1440}});
  auto got = load_saved_share(file);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->restore_token, "tok-1");
  EXPECT_TRUE(same_monitor(got->monitor, MonitorInfo{"other name", 1920, 0, 2560, 1440}));
  EXPECT_FALSE(same_monitor(got->monitor, MonitorInfo{"", 0, 0, 2560, 1440}));
  EXPECT_FALSE(same_monitor(got->monitor, MonitorInfo{"", 1920, 0, 1920, 1080}));
  // No .new file is left beside the stored one.
  EXPECT_FALSE(fs::exists(file.string() + ".new"));

  // A portal that gives no token leaves none behind.
  store_saved_share(file, SavedShare{"", MonitorInfo{}});
  EXPECT_FALSE(fs::exists(file));

  for (const char* bad :
       {"", "not json", "[]", R"({"restoreToken": 5})", R"({"restoreToken": ""})"}) {
    test::write_file(file, bad);
    EXPECT_FALSE(load_saved_share(file)) << bad;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tcm
