#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/opener.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> out;
  std::string all = test::read_file(p);
  for (size_t at = 0; at < all.size();) {
    size_t nl = all.find('\n', at);
    if (nl == std::string::npos) break;
    out.push_back(all.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Waits until the file has `count` lines; answers them.
std::vector<std::string> wait_lines(const fs::path& p, size_t count) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (read_lines(p).size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return read_lines(p);
}

// A desktop whose default application for folders and MP4 files is a script that notes what it
// was given, and, on demand, a private session bus with a stand-in file manager on it.
class OpenerTest : public ::testing::Test {
 protected:
  fs::path root = test::make_temp_dir("tcm-opener");
  fs::path launched = root / "launched.log";
  fs::path shown = root / "shown.log";
  fs::path clips = root / "Documents" / "Tolvecam" / "Recordings";
  test::Child bus_daemon, file_manager;

  void SetUp() override {
    fs::create_directories(clips);
    fs::path handler = root / "handler.sh";
    test::write_file(handler, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" +
                                  launched.string() + "'; done\n");
    fs::permissions(handler, fs::perms::owner_all);
    test::write_file(root / "data" / "applications" / "tcm-fake-opener.desktop",
                     "[Desktop Entry]\nType=Application\nName=Fake opener\nExec=" +
                         handler.string() + " %f\nMimeType=inode/directory;video/mp4;\n");
    test::write_file(root / "config" / "mimeapps.list",
                     "[Default Applications]\ninode/directory=tcm-fake-opener.desktop\n"
                     "video/mp4=tcm-fake-opener.desktop\n");
    fs::create_directories(root / "runtime");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
  }
  void TearDown() override {
    file_manager.stop();
    bus_daemon.stop();
    fs::remove_all(root);
  }

  void start_bus() {
    std::string address = "unix:path=" + (root / "bus").string();
    bus_daemon = test::Child({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                              "--address=" + address});
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(root / "bus") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(root / "bus"));
  }
  void start_file_manager() {
    file_manager = test::Child({"/usr/bin/python3",
                                std::string(TOLVECAM_TEST_DIR) + "/support/fake_file_manager.py",
                                shown.string()});
    for (int i = 0; i < 500; ++i) {
      auto r = test::run_command({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                  "--object-path", "/org/freedesktop/DBus", "--method",
                                  "org.freedesktop.DBus.NameHasOwner",
                                  "org.freedesktop.FileManager1"});
      if (r.out.find("true") != std::string::npos) return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the stand-in file manager did not come up";
  }
};

TEST_F(OpenerTest, RevealUsesTheFileManagerServiceWhenOneIsThere) {
  fs::path clip = clips / "my clip #1.mp4";
  test::write_file(clip, "video");
  start_bus();
  // A bus without a file manager: the folder opens instead.
  reveal_path(clip.string());
  EXPECT_EQ(wait_lines(launched, 1), std::vector<std::string>{clips.string()});

  start_file_manager();
  // Messages keep their order, so the missing path would have been shown first.
  reveal_path((clips / "missing.mp4").string());
  reveal_path(clip.string());
  EXPECT_EQ(wait_lines(shown, 1),
            std::vector<std::string>{"ShowItems file://" + clips.string() + "/my%20clip%20%231.mp4 |"});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(read_lines(shown).size(), 1u);
  EXPECT_EQ(read_lines(launched).size(), 1u) << "no folder was opened for the service's reveal";
}

TEST_F(OpenerTest, WithoutASessionBusRevealOpensTheFolderAndOpenUsesTheDefaultApp) {
  fs::path clip = clips / "a.mp4";
  ASSERT_EQ(test::run_command({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                               "color=s=32x32", "-t", "0.2", "-y", clip.string()})
                .status,
            0);
  reveal_path((clips / "missing.mp4").string());
  reveal_path(clip.string());
  EXPECT_EQ(wait_lines(launched, 1), std::vector<std::string>{clips.string()});
  open_path_or_url(clips.string());
  EXPECT_EQ(wait_lines(launched, 2).back(), clips.string());
  open_path_or_url(clip.string());
  EXPECT_EQ(wait_lines(launched, 3).back(), clip.string());
  // Failures are dropped: nothing handles this scheme.
  open_path_or_url("tcm-no-such-scheme://x");
  open_path_or_url("");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(read_lines(launched).size(), 3u);
  EXPECT_FALSE(fs::exists(root / "bus"));
}

}  // namespace
}  // namespace tcm
