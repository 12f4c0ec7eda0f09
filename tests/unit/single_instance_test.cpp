#include <gtest/gtest.h>

#include <atomic>

#include "platform/single_instance.hpp"
#include "support/main_loop.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A data folder path far beyond the 108 bytes a socket address can hold.
fs::path long_data_dir(const fs::path& root) {
  return root / std::string(120, 'd') / "com.tolvecam.desktop";
}

TEST(SingleInstance, TheLockHolderIsTheOnlyRunningCopyUntilItEnds) {
  fs::path root = test::make_temp_dir("tcm-instance");
  fs::path data = long_data_dir(root);
  {
    auto first = become_the_running_copy(data);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(first->has_value());
    EXPECT_TRUE(fs::exists(data / "instance.sock"));
    auto second = become_the_running_copy(data);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(second->has_value());
    // Listening but not serving (still starting): no answer within the limit.
    EXPECT_FALSE(ask_running_copy_to_present(data, 300ms));
  }
  // The first copy ended: the next start runs, past the socket file it left.
  auto next = become_the_running_copy(data);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(next->has_value());
  fs::remove_all(root);
}

TEST(SingleInstance, ASecondStartAsksTheRunningCopyToPresentItsWindow) {
  fs::path root = test::make_temp_dir("tcm-instance");
  fs::path data = long_data_dir(root);
  auto copy = become_the_running_copy(data);
  ASSERT_TRUE(copy.ok() && copy->has_value());
  std::atomic<int> presented{0};
  serve_present_requests(**copy, [&] { ++presented; });
  {
    test::MainLoop loop;
    EXPECT_TRUE(ask_running_copy_to_present(data, 5s));
    EXPECT_TRUE(ask_running_copy_to_present(data, 5s));
  }
  EXPECT_EQ(presented, 2);
  // Nobody at all: answered false once the limit passes.
  EXPECT_FALSE(ask_running_copy_to_present(root / "nobody", 200ms));
  fs::remove_all(root);
}

// A data folder that cannot be made (a file stands where its parent should be): the lock lies in
// the runtime folder instead, and a second start still finds the first copy there.
TEST(SingleInstance, AnUnusableDataFolderStillAllowsOneCopy) {
  fs::path root = test::make_temp_dir("tcm-instance");
  test::write_file(root / "not-a-folder", "");
  fs::path data = root / "not-a-folder" / "com.tolvecam.desktop";
  test::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", (root / "runtime").c_str());
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all);

  auto copy = become_the_running_copy(data);
  ASSERT_TRUE(copy.ok()) << copy.error();
  ASSERT_TRUE(copy->has_value());
  auto second = become_the_running_copy(data);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second->has_value());
  // Another data folder is another copy's.
  auto other = become_the_running_copy(root / "not-a-folder" / "other");
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_TRUE(other->has_value());

  std::atomic<int> presented{0};
  serve_present_requests(**copy, [&] { ++presented; });
  {
    test::MainLoop loop;
    EXPECT_TRUE(ask_running_copy_to_present(data, 5s));
  }
  EXPECT_EQ(presented, 1);
  fs::remove_all(root);
}

}  // namespace
}  // namespace tcm
