#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "app/app_state.hpp"
#include "app/library_commands.hpp"
#include "platform/opener.hpp"
#include "platform/own_sound.hpp"
#include "support/fake_desktop.hpp"
#include "support/logged_lines.hpp"
#include "support/recorder.hpp"
#include "support/scoped_env.hpp"
#include "support/servers.hpp"
#include "support/session_bus.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A desktop whose default application for folders and MP4 files is a script that notes what it
// was given, and, on demand, a private session bus with a stand-in file manager on it.
class OpenerTest : public ::testing::Test {
 protected:
  fs::path root = test::make_temp_dir("tcm-opener");
  fs::path shown = root / "shown.log";
  fs::path clips = root / "Documents" / "Tolvecam" / "Recordings";
  test::ScopedEnv env;
  std::optional<test::FakeDesktop> desktop;
  std::optional<test::SessionBus> bus;
  test::Child file_manager;

  void SetUp() override {
    fs::create_directories(clips);
    desktop.emplace(root, std::vector<std::string>{"inode/directory", "video/mp4"});
    fs::create_directories(root / "runtime");
    env.set("XDG_RUNTIME_DIR", (root / "runtime").c_str());
    env.set("DBUS_SESSION_BUS_ADDRESS", nullptr);
    env.set("DISPLAY", nullptr);
  }
  void TearDown() override {
    file_manager.stop();
    bus.reset();
    desktop.reset();
    fs::remove_all(root);
  }
  std::vector<std::string> wait_launched(size_t count) { return desktop->wait_launched(count); }
  std::vector<std::string> launched() { return desktop->launched(); }

  void start_bus() {
    bus.emplace(root);
    ASSERT_TRUE(bus->up());
  }
  void start_file_manager() {
    file_manager = bus->start_service(
        {"/usr/bin/python3", std::string(TOLVECAM_TEST_DIR) + "/support/fake_file_manager.py",
         shown.string()},
        "org.freedesktop.FileManager1");
    ASSERT_GT(file_manager.pid(), 0) << "the stand-in file manager did not come up";
  }
};

TEST_F(OpenerTest, RevealUsesTheFileManagerServiceWhenOneIsThere) {
  fs::path clip = clips / "my clip #1.mp4";
  test::write_file(clip, "video");
  start_bus();
  // A bus without a file manager: the folder opens instead.
  reveal_path(clip.string());
  EXPECT_EQ(wait_launched(1), std::vector<std::string>{clips.string()});

  start_file_manager();
  // Messages keep their order, so the missing path would have been shown first.
  reveal_path((clips / "missing.mp4").string());
  reveal_path(clip.string());
  EXPECT_EQ(
      test::wait_lines(shown, 1),
      std::vector<std::string>{"ShowItems file://" + clips.string() + "/my%20clip%20%231.mp4 |"});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(test::read_lines(shown).size(), 1u);
  EXPECT_EQ(launched().size(), 1u) << "no folder was opened for the service's reveal";
}

TEST_F(OpenerTest, WithoutASessionBusRevealOpensTheFolderAndOpenUsesTheDefaultApp) {
  fs::path clip = clips / "a.mp4";
  ASSERT_EQ(test::run_command({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=s=32x32",
                               "-t", "0.2", "-y", clip.string()})
                .status,
            0);
  EXPECT_EQ(reveal_path((clips / "missing.mp4").string()), std::nullopt);
  EXPECT_EQ(reveal_path(clip.string()), std::nullopt);
  EXPECT_EQ(wait_launched(1), std::vector<std::string>{clips.string()});
  EXPECT_EQ(open_path_or_url(clips.string()), std::nullopt);
  EXPECT_EQ(wait_launched(2).back(), clips.string());
  EXPECT_EQ(open_path_or_url(clip.string()), std::nullopt);
  EXPECT_EQ(wait_launched(3).back(), clip.string());
  // Nothing handles this scheme, and there is nothing to open: each says so.
  EXPECT_EQ(
      open_path_or_url("tcm-no-such-scheme://x"),
      std::optional<std::string>("no application is set up to open tcm-no-such-scheme addresses"));
  EXPECT_EQ(open_path_or_url(""), std::optional<std::string>("nothing to open"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(launched().size(), 3u);
  EXPECT_FALSE(fs::exists(root / "bus"));
}

// A file manager or browser the program starts is the user's: its sound must not carry the mark
// that keeps the program's own sound out of captures.
TEST_F(OpenerTest, ProgramsItStartsDoNotCarryTheOwnSoundMark) {
  desktop.reset();
  desktop.emplace(root / "noting", std::vector<std::string>{"inode/directory"}, "%f",
                  kOwnSoundVariable);
  env.set(kOwnSoundVariable, "1");
  EXPECT_EQ(open_path_or_url(clips.string()), std::nullopt);
  EXPECT_EQ(wait_launched(2),
            (std::vector<std::string>{clips.string(), std::string(kOwnSoundVariable) + " unset"}));
}

// A desktop where nothing opens folders, files or web addresses: every call answers why, at once.
TEST_F(OpenerTest, WithNoHandlerEachOpeningSaysWhy) {
  desktop.reset();
  desktop.emplace(root / "bare", std::vector<std::string>{});
  fs::path clip = clips / "a.mp4";
  test::write_file(clip, "video");
  struct Case {
    const char* what;
    std::function<std::optional<std::string>()> open;
    std::string why;
  };
  const Case cases[] = {
      {"reveal", [&] { return reveal_path(clip.string()); },
       "no file manager is set up on this desktop"},
      {"folder", [&] { return open_path_or_url(clips.string()); },
       "no file manager is set up on this desktop"},
      {"file", [&] { return open_path_or_url((root / "notes.txt").string()); },
       "no application is set up to open this kind of file"},
      {"web address", [&] { return open_path_or_url("https://example.com/sign-in?x=1"); },
       "no web browser is set up on this desktop"},
      {"other address", [&] { return open_path_or_url("tcm-no-such-scheme://x"); },
       "no application is set up to open tcm-no-such-scheme addresses"},
  };
  test::write_file(root / "notes.txt", "notes");
  for (const auto& c : cases) EXPECT_EQ(c.open(), std::optional<std::string>(c.why)) << c.what;
  // The library's reveal tells the user with a toast, and still answers null.
  AppState state;
  state.clips_dir = clips;
  test::Recorder rec;
  AppHandle app = rec.handle();
  app.reveal = reveal_path;
  app.open = open_path_or_url;
  EXPECT_TRUE(library_reveal(state, app, std::string("a.mp4"))->is_null());
  EXPECT_TRUE(library_reveal(state, app, std::nullopt)->is_null());
  auto toasts = rec.events_named("toast");
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(
      toasts[0].payload.dump(),
      R"({"kind":"error","message":"Couldn't show the clip in a file manager: no file manager is set up on this desktop"})");
  EXPECT_EQ(
      toasts[1].payload.dump(),
      R"({"kind":"error","message":"Couldn't open the clips folder: no file manager is set up on this desktop"})");

  // A reveal through a bus with no file manager on it falls back to the folder, and says so too.
  start_bus();
  EXPECT_EQ(reveal_path(clip.string()),
            std::optional<std::string>("no file manager is set up on this desktop"));
  EXPECT_TRUE(launched().empty());
}

}  // namespace
}  // namespace tcm
