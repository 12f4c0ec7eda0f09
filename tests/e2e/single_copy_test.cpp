#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "app/app_state.hpp"
#include "capture/watchdog.hpp"
#include "support/app_driver.hpp"
#include "support/media_probe.hpp"
#include "support/page.hpp"
#include "support/recorder.hpp"
#include "support/servers.hpp"
#include "support/small_disk.hpp"
#include "support/temp_home.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

uint64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class SingleCopyTest : public ::testing::Test {
 protected:
  XServer x;
  PulseServer pulse;
  TempHome home;

  std::unique_ptr<AppDriver> start() {
    write_settings();
    return start_as_it_is();
  }
  void write_settings() {
    write_file(home.data_dir() / "settings.json",
               R"({"clipSeconds":15,"resolution":"720p","fps":30,"sourceId":"screen:1",)"
               R"("systemAudio":true,"micAudio":false,"discordPresence":false})");
  }
  std::unique_ptr<AppDriver> start_as_it_is() {
    auto app = std::make_unique<AppDriver>(AppDriver::Options{home.home(), {}, "/dev/null"});
    app->wait_ready();
    return app;
  }

  // Starts a recording and lets it run `ms` with data reaching its file; answers its path and
  // startedAt.
  std::pair<fs::path, uint64_t> record(AppDriver& app, uint64_t ms) {
    json started = app.invoke("record_start");
    EXPECT_TRUE(started.contains("ok")) << started.dump();
    uint64_t at = started["ok"]["startedAt"];
    fs::path mkv =
        home.data_dir() / "recording-in-progress" / ("rec-" + std::to_string(at) + ".mkv");
    std::error_code ec;
    auto until = std::chrono::steady_clock::now() + 30s;
    while ((fs::file_size(mkv, ec) == 0 || now_ms() < at + ms) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    EXPECT_GT(fs::file_size(mkv, ec), 0u) << mkv;
    return {mkv, at};
  }

  std::vector<fs::path> clips() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(home.clips_dir()))
      if (e.path().extension() == ".mp4") out.push_back(e.path());
    return out;
  }
};

// A second start while a recording runs: the first copy's window comes to the front, the second
// leaves with status 0, and the recording, untouched by it and by the salvage of another
// process, finishes whole.
TEST_F(SingleCopyTest, SecondStartPresentsTheWindowAndLeavesTheRecordingWhole) {
  Child tone = pulse.play_tone("tsink", 1000, 120);
  auto app = start();
  auto [mkv, at] = record(*app, 3000);

  std::string window =
      trimmed(run_command({"xdotool", "search", "--onlyvisible", "--name", "^Tolvecam$"}).out);
  ASSERT_FALSE(window.empty());
  ASSERT_EQ(window.find('\n'), std::string::npos) << "one window only: " << window;
  // The focus goes elsewhere first, as when the user works in another program.
  ASSERT_EQ(run_command({"xdotool", "windowfocus", "--sync",
                         trimmed(run_command({"xdotool", "search", "--maxdepth", "0", ""}).out)})
                .status,
            0);
  ASSERT_NE(trimmed(run_command({"xdotool", "getwindowfocus", "-f"}).out), window);

  auto t0 = std::chrono::steady_clock::now();
  CommandOutput second = run_command({TOLVECAM_EXE}, {{"NO_AT_BRIDGE", "1"}});
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(second.status, 0);
  EXPECT_LT(took, 5.0);
  auto until = std::chrono::steady_clock::now() + 10s;
  std::string focused;
  while ((focused = trimmed(run_command({"xdotool", "getwindowfocus", "-f"}).out)) != window &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(focused, window);

  // The salvage of this (separate) process leaves the live recording's file alone.
  AppState other;
  other.clips_dir = home.clips_dir();
  other.recovery_dir = home.data_dir() / "recording-in-progress";
  Recorder recorder;
  EXPECT_EQ(recover_unfinished_recordings(recorder.handle(), other), 0u);
  ASSERT_TRUE(fs::exists(mkv));
  EXPECT_TRUE(clips().empty());

  uint64_t finish_at = now_ms();
  json saved = app->invoke("record_finish");
  ASSERT_TRUE(saved.contains("ok") && saved["ok"].contains("file")) << saved.dump();
  fs::path file = saved["ok"]["file"].get<std::string>();
  EXPECT_EQ(file.filename().string().rfind("Tolvecam Recording ", 0), 0u) << file;
  MediaInfo info = probe_media(file);
  EXPECT_EQ(info.video_codec, "h264");
  EXPECT_EQ(info.audio_codec, "aac");
  EXPECT_GE(info.duration, (finish_at - at) / 1000.0 - 1.5);
  EXPECT_EQ(clips().size(), 1u);
  EXPECT_FALSE(fs::exists(mkv));
}

// Quitting right after Finish: the finish under way is let end, so the recording is whole in
// the library; never an empty entry, nothing left for the salvage.
TEST_F(SingleCopyTest, QuitRightAfterFinishKeepsTheRecordingWhole) {
  auto app = start();
  auto [mkv, at] = record(*app, 4000);
  uint64_t finish_at = now_ms();
  app->execute_async("window.__TOLVECAM__.invoke('record_finish'); done(null);");
  ::kill(app->app_pid(), SIGTERM);
  auto status = app->wait_exit(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);

  auto found = clips();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].filename().string().rfind("Tolvecam Recording ", 0), 0u) << found[0];
  EXPECT_GE(probe_media(found[0]).duration, (finish_at - at) / 1000.0 - 1.5);
  EXPECT_FALSE(fs::exists(mkv));
  for (const auto& e : fs::directory_iterator(home.clips_dir()))
    EXPECT_NE(e.path().filename().string().rfind(".tolvecam-part-", 0), 0u) << e.path();
}

// A data folder on a read-only disk: the start says so in a toast that names the folder, a
// settings change is refused with the same words, and a second start still only brings the
// first copy's window forward.
TEST_F(SingleCopyTest, AReadOnlyDataFolderIsToldAndOneCopyStillRuns) {
  SmallDisk disk(home.data_dir(), 1 << 20);
  write_settings();
  disk.make_read_only();
  auto app = start_as_it_is();
  const std::string read_only = "the folder " + home.data_dir().string() + " is read-only";
  Page page(*app);
  EXPECT_TRUE(
      page.wait_toast("error",
                      "The folder " + home.data_dir().string() +
                          " is read-only, so settings, sign-in and recordings can't be kept.",
                      30s))
      << page.toasts().dump();
  EXPECT_EQ(app->invoke("settings_set", {{"patch", {{"clipSeconds", 60}}}}),
            json({{"error", read_only}}));
  // The settings on the disk were read all the same.
  EXPECT_EQ(app->invoke("settings_get")["ok"]["clipSeconds"], 15);

  // A second copy that kept running would be ended by the time limit (status 124).
  CommandOutput second = run_command({"timeout", "60", TOLVECAM_EXE}, {{"NO_AT_BRIDGE", "1"}});
  EXPECT_EQ(second.status, 0);
  std::string windows =
      trimmed(run_command({"xdotool", "search", "--onlyvisible", "--name", "^Tolvecam$"}).out);
  EXPECT_FALSE(windows.empty());
  EXPECT_EQ(windows.find('\n'), std::string::npos) << "one window only: " << windows;
}

}  // namespace
}  // namespace tcm::test
