/*
 * End-to-end checks that quitting the real program while it captures ends it with status 0,
 * removes the buffer folder and keeps what was recorded. Every fixture gets an X server, a
 * PulseAudio server and a throwaway home from QuitServers, writes capture settings, then builds an
 * AppDriver that starts the program and calls its page bridge. One suite quits in three ways while
 * the buffer and a recording run. Another freezes both ffmpeg encoders with SIGSTOP before SIGTERM
 * to bound how long the quit takes. A third swaps ffmpeg for a shell wrapper that stops every
 * capture encoder, so the quit lands while a start is still under way.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "library/library_files.hpp"
#include "segments/segment_names.hpp"
#include "support/app_driver.hpp"
#include "support/media_probe.hpp"
#include "support/processes.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The three ways a quit is delivered; each one becomes its own instance of QuitWhileCapturing.
enum class Quit { close_window, sigterm, sigint };

// Quitting while the buffer and a recording run: the buffer folder goes, the recording is in
// the library with its thumbnail and metadata.
struct QuitServers {
  // Members are built in declaration order (X, then sound, then the home) and destroyed in
  // reverse, so both servers outlive the temp home's teardown.
  XServer x;
  PulseServer pulse;
  TempHome home;

  // 720p30 of the second monitor with system sound; answers the data folder.
  fs::path write_capture_settings() {
    fs::path data = home.home() / ".local/share" / TOLVECAM_BUNDLE_ID;
    write_file(data / "settings.json",
               R"({"clipSeconds":15,"resolution":"720p","fps":30,"sourceId":"screen:1",)"
               R"("systemAudio":true,"micAudio":false,"discordPresence":false})");
    return data;
  }
};

// Both fixtures inherit QuitServers as protected, so the test bodies use x, pulse and home
// directly.
class QuitWhileCapturing : public ::testing::TestWithParam<Quit>, protected QuitServers {};
class QuitWithStoppedEncoders : public ::testing::Test, protected QuitServers {};

TEST_P(QuitWhileCapturing, RecordingIsSavedAndBufferRemoved) {
  // A tone played into tsink gives system-audio capture something to encode, so the clip gets an
  // aac track; the Child is held for the whole test.
  Child tone = pulse.play_tone("tsink", 1000, 120);
  fs::path data = write_capture_settings();
  // No extra environment here, unlike QuitDuringAStart, which points TCM_FFMPEG at its wrapper.
  AppDriver app(AppDriver::Options{home.home(), {}, "/dev/null"});
  app.wait_ready();

  // The buffer starts first, then the recording, so both capture paths are live when the quit
  // arrives; each dump shows the error answer if a start fails.
  json buffer = app.invoke("buffer_start");
  ASSERT_TRUE(buffer.contains("ok")) << buffer.dump();
  json started = app.invoke("record_start");
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  // startedAt names the in-progress file rec-<startedAt>.mkv, which must be gone after exit.
  uint64_t at = started["ok"]["startedAt"];
  fs::path buffer_dir = home.buffer_dir();
  EXPECT_TRUE(fs::exists(buffer_dir));
  // Four seconds of capture lets the saved clip pass the 3.5 s duration check below.
  std::this_thread::sleep_for(4s);

  switch (GetParam()) {
    case Quit::close_window: app.close_window(); break;
    case Quit::sigterm: ::kill(app.app_pid(), SIGTERM); break;
    case Quit::sigint: ::kill(app.app_pid(), SIGINT); break;
  }
  // wait_exit returns an empty optional if the program still runs after 40 s, so the next assert
  // fails instead of the test hanging.
  auto status = app.wait_exit(40s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);

  EXPECT_FALSE(fs::exists(buffer_dir));
  EXPECT_FALSE(fs::exists(data / "recording-in-progress" / ("rec-" + std::to_string(at) + ".mkv")));
  // Only .mp4 files are counted, so the thumbnail folder and metadata files do not spoil the count
  // of one.
  std::vector<fs::path> clips;
  for (const auto& e : fs::directory_iterator(home.clips_dir()))
    if (e.path().extension() == ".mp4") clips.push_back(e.path());
  ASSERT_EQ(clips.size(), 1u);
  std::string name = clips[0].filename().string();
  // rfind(prefix, 0) returns 0 only when the name begins with the prefix, so this is a starts-with
  // test.
  EXPECT_EQ(name.rfind("Tolvecam Recording ", 0), 0u) << name;
  MediaInfo info = probe_media(clips[0]);
  EXPECT_EQ(info.video_codec, "h264");
  EXPECT_EQ(info.height, 720);
  EXPECT_EQ(info.audio_codec, "aac");
  // A little under the 4 s of capture, to allow for time lost at start and at finish.
  EXPECT_GT(info.duration, 3.5);
  EXPECT_TRUE(fs::exists(thumb_path(home.clips_dir(), name)));
  // Library metadata is keyed by file name; the entry must say recording and carry a numeric
  // duration.
  auto meta = load_library_meta(home.clips_dir());
  EXPECT_EQ(meta[name]["kind"], "recording");
  EXPECT_TRUE(meta[name]["duration"].is_number());
}

// The lambda names each instance, for example
// Ways/QuitWhileCapturing.RecordingIsSavedAndBufferRemoved/Sigterm; default covers sigint.
INSTANTIATE_TEST_SUITE_P(Ways, QuitWhileCapturing,
                         ::testing::Values(Quit::close_window, Quit::sigterm, Quit::sigint),
                         [](const auto& info) {
                           switch (info.param) {
                             case Quit::close_window: return std::string("CloseWindow");
                             case Quit::sigterm: return std::string("Sigterm");
                             default: return std::string("Sigint");
                           }
                         });

// An encoder that is alive but reads nothing more must not hold the quit: the process ends
// on time, kills its encoders, and still saves what the recording had written.
TEST_F(QuitWithStoppedEncoders, EndsOnTimeAndSavesTheRecording) {
  Child tone = pulse.play_tone("tsink", 1000, 120);
  fs::path data = write_capture_settings();
  AppDriver app(AppDriver::Options{home.home(), {}, "/dev/null"});
  app.wait_ready();
  ASSERT_TRUE(app.invoke("buffer_start").contains("ok"));
  json started = app.invoke("record_start");
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  uint64_t at = started["ok"]["startedAt"];
  // Built from startedAt in the same way as the in-progress path checked in the test above.
  fs::path mkv = data / "recording-in-progress" / ("rec-" + std::to_string(at) + ".mkv");
  fs::path buffer_dir = home.buffer_dir();
  auto deadline = std::chrono::steady_clock::now() + 30s;
  // written() holds once the mkv passes 100000 bytes and the buffer's first segment file exists,
  // so both encoders have produced output before they are frozen; the error_code keeps a missing
  // file from throwing.
  auto written = [&] {
    std::error_code ec;
    auto size = fs::file_size(mkv, ec);
    return !ec && size > 100000 && fs::exists(buffer_dir / segment_file_name(0), ec);
  };
  // Polls every 20 ms for at most 30 s; the assert after it checks again, so a timeout fails the
  // test.
  while (!written() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(written());
  // Exactly two ffmpeg children are expected, one for each capture path started above.
  auto encoders = child_processes(app.app_pid(), "ffmpeg");
  ASSERT_EQ(encoders.size(), 2u);
  // SIGSTOP leaves each encoder alive but reading nothing, the stuck state the quit must not wait
  // on without limit.
  for (int pid : encoders) ASSERT_EQ(::kill(pid, SIGSTOP), 0);

  auto t0 = std::chrono::steady_clock::now();
  ::kill(app.app_pid(), SIGTERM);
  auto status = app.wait_exit(60s);
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // kill with signal 0 only checks that the pid exists, so a nonzero result means the encoder is
  // gone; the SIGKILL after it clears any survivor, so a failed run leaves no stopped process
  // behind.
  for (int pid : encoders) {
    EXPECT_NE(::kill(pid, 0), 0) << "encoder " << pid << " outlived the program";
    ::kill(pid, SIGKILL);
  }
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  EXPECT_EQ(*status, 0);
  // Printed so the quit's timing shows in the log even when the test passes.
  std::printf("quit with stopped encoders ended in %.2f s\n", took);
  // The stops' 8 s, then the remux, probe and thumbnail, which a loaded machine slows (11.7 s
  // seen at load 25).
  EXPECT_LT(took, 20.0);

  EXPECT_FALSE(fs::exists(buffer_dir));
  EXPECT_FALSE(fs::exists(mkv));
  std::vector<fs::path> clips;
  for (const auto& e : fs::directory_iterator(home.clips_dir()))
    if (e.path().extension() == ".mp4") clips.push_back(e.path());
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_TRUE(probe_media(clips[0]).ok);
}

// Quitting while a start is under way, with encoders that stop themselves as soon as they run:
// the quit ends on time and no encoder, of this start or a later one, outlives the program.
enum class StartUnderWay { buffer, buffer_after_a_stop, recording };

class QuitDuringAStart : public ::testing::TestWithParam<StartUnderWay>, protected QuitServers {
 protected:
  // Every capture encoder notes its pid, then stops itself; other runs of ffmpeg (thumbnails,
  // probes) run as usual.
  std::map<std::string, std::string> stalled_encoders() {
    fs::path dir = home.root() / "stand-in";
    // A call whose arguments mention segment_list or matroska is treated as a capture encoder: the
    // shell appends its own pid to the pids file and stops itself. Every call then execs the real
    // ffmpeg, which keeps the same pid, so the noted pid is the encoder's.
    write_file(dir / "ffmpeg", "#!/bin/sh\n"
                               "case \"$*\" in *segment_list*|*matroska*)\n"
                               "  echo $$ >> '" +
                                   pids_file().string() +
                                   "'; kill -STOP $$;;\n"
                                   "esac\n"
                                   "exec ffmpeg \"$@\"\n");
    // owner_all gives read, write and execute to the owner, so the program can run the script.
    fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
    return {{"TCM_FFMPEG", (dir / "ffmpeg").string()}};
  }
  fs::path pids_file() { return home.root() / "encoder-pids"; }
  std::vector<int> encoder_pids() {
    std::vector<int> pids;
    std::ifstream in(pids_file());
    // Reads whitespace-separated pids until extraction fails; if the file does not exist yet, the
    // list is empty.
    for (int pid; in >> pid;) pids.push_back(pid);
    return pids;
  }
  // Starts a command in the page without waiting for its answer.
  static void fire(AppDriver& app, const std::string& command) {
    // done(true) returns to the driver at once while the invoke runs on; catch swallows a
    // rejection so the page reports no unhandled error.
    app.execute_async("window.__TOLVECAM__.invoke(arguments[0], {}).catch(() => {}); done(true);",
                      json::array({command}));
  }
};

TEST_P(QuitDuringAStart, EndsOnTimeAndLeavesNoEncoder) {
  write_capture_settings();
  AppDriver app(AppDriver::Options{home.home(), stalled_encoders(), "/dev/null"});
  app.wait_ready();
  // A single ceiling bounds the encoder waits, the stop poll and the program's exit.
  const auto ceiling = 60s;
  // Polls the pids file every 20 ms until at least n encoders have noted themselves or the ceiling
  // passes, and returns whether n was reached.
  auto wait_encoders = [&](size_t n) {
    auto until = std::chrono::steady_clock::now() + ceiling;
    while (encoder_pids().size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    return encoder_pids().size() >= n;
  };

  if (GetParam() == StartUnderWay::buffer_after_a_stop) {
    ASSERT_TRUE(app.invoke("buffer_start").contains("ok"));
    ASSERT_TRUE(wait_encoders(1));
    // The stop waits its whole deadline for the stopped encoder; the start waits for the stop.
    fire(app, "buffer_stop");
    // Polls until capture_state no longer reports bufferOn as true; a missing key reads as null,
    // which is not equal to true, and also ends the loop.
    auto until = std::chrono::steady_clock::now() + ceiling;
    while (app.invoke("capture_state")["ok"]["bufferOn"] == true &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    fire(app, "buffer_start");
    // Answered after the start above was handed on.
    ASSERT_TRUE(app.invoke("capture_state").contains("ok"));
  } else {
    // For the other two cases the start is fired and the test waits for its first encoder to stop
    // itself, so the quit arrives while that start is held up.
    fire(app, GetParam() == StartUnderWay::buffer ? "buffer_start" : "record_start");
    ASSERT_TRUE(wait_encoders(1));
  }

  auto t0 = std::chrono::steady_clock::now();
  ::kill(app.app_pid(), SIGTERM);
  auto status = app.wait_exit(ceiling);
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  EXPECT_EQ(*status, 0);
  std::printf("quit during a start ended in %.2f s\n", took);
  // The whole quit, stopped encoder included, must take less than 12 s from SIGTERM.
  EXPECT_LT(took, 12.0);
  // Pids are read after exit, so encoders started during the quit by a later start are checked
  // too; each must be gone, and any that is left gets killed.
  auto pids = encoder_pids();
  for (size_t i = 0; i < pids.size(); ++i) {
    EXPECT_NE(::kill(pids[i], 0), 0)
        << "encoder " << i + 1 << " of " << pids.size() << " outlived the program";
    ::kill(pids[i], SIGKILL);
  }
}

// Instances are named like Starts/QuitDuringAStart.EndsOnTimeAndLeavesNoEncoder/BufferAfterAStop.
INSTANTIATE_TEST_SUITE_P(Starts, QuitDuringAStart,
                         ::testing::Values(StartUnderWay::buffer,
                                           StartUnderWay::buffer_after_a_stop,
                                           StartUnderWay::recording),
                         [](const auto& info) {
                           switch (info.param) {
                             case StartUnderWay::buffer: return std::string("Buffer");
                             case StartUnderWay::buffer_after_a_stop:
                               return std::string("BufferAfterAStop");
                             default: return std::string("Recording");
                           }
                         });

}  // namespace
}  // namespace tcm::test
