#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <thread>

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

uint64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<fs::path> entries(const fs::path& folder, const std::string& starting,
                              const std::string& ending) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind(starting, 0) == 0 && name.ends_with(ending)) out.push_back(e.path());
  }
  return out;
}

struct CrashRun {
  double recorded = 0;  // seconds from startedAt to the kill
  double writing = 0;   // seconds from the Matroska file's first bytes to the kill
  uintmax_t bytes_at_kill = 0;
  double on_disk = -1;         // the pictures the Matroska file held at the kill, in seconds
  double salvaged = -1;        // the recovered clip's length, -1 when there is none
  bool plays = false;          // decodes from start to end without an error
  std::vector<fs::path> left;  // Matroska, hidden outputs and sound pipes still there
};

// Where the last whole picture of a possibly cut-off file ends, in seconds (-1: none).
double last_picture_end(const fs::path& file) {
  auto packets = run_command({"ffprobe", "-v", "quiet", "-select_streams", "v:0", "-show_entries",
                              "packet=pts_time,duration_time", "-of", "csv=p=0", file.string()});
  double end = -1, pts = 0, duration = 0;
  std::istringstream lines(packets.out);
  for (std::string line; std::getline(lines, line);)
    if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &duration) == 2)
      end = std::max(end, pts + duration);
  return end;
}

// Records for `kill_after_ms` after record_start answered (a loaded machine may take a second or
// more to start the capture; the page's timer runs from startedAt all the same), kills the
// program and its ffmpeg at once with SIGKILL, then starts the program again and waits for its
// salvage. The recorded time is counted from startedAt.
CrashRun crash_and_salvage(uint64_t kill_after_ms) {
  TempHome home;
  write_file(home.data_dir() / "settings.json",
             R"({"clipSeconds":15,"resolution":"720p","fps":30,"sourceId":"screen:1",)"
             R"("systemAudio":true,"micAudio":false,"discordPresence":false})");
  fs::path recovery = home.data_dir() / "recording-in-progress";
  CrashRun run;
  {
    AppDriver app(AppDriver::Options{home.home(), {}, "/dev/null"});
    app.wait_ready();
    json started = app.invoke("record_start");
    EXPECT_TRUE(started.contains("ok")) << started.dump();
    if (!started.contains("ok")) return run;
    uint64_t at = started["ok"]["startedAt"];
    uint64_t running_since = now_ms();
    int pid = app.app_pid();
    // The recording's ffmpeg, and any the start's encoder probe still runs.
    auto encoders = child_processes(pid, "ffmpeg");
    EXPECT_FALSE(encoders.empty());
    fs::path mkv = recovery / ("rec-" + std::to_string(at) + ".mkv");
    uint64_t first_bytes = 0;
    while (now_ms() < running_since + kill_after_ms) {
      std::error_code ec;
      if (!first_bytes && fs::file_size(mkv, ec) > 0 && !ec) first_bytes = now_ms();
      std::this_thread::sleep_for(5ms);
    }
    for (int e : encoders) ::kill(e, SIGKILL);
    ::kill(pid, SIGKILL);
    run.recorded = (now_ms() - at) / 1000.0;
    if (first_bytes) run.writing = (now_ms() - first_bytes) / 1000.0;
    EXPECT_TRUE(app.wait_exit(20s).has_value());
    std::error_code ec;
    run.bytes_at_kill = fs::file_size(mkv, ec);
    run.on_disk = last_picture_end(mkv);
  }
  {
    AppDriver app(AppDriver::Options{home.home(), {}, "/dev/null"});
    app.wait_ready();
    auto until = std::chrono::steady_clock::now() + 60s;
    while ((!entries(recovery, "", ".mkv").empty() ||
            entries(home.clips_dir(), "Tolvecam Recording (recovered) ", ".mp4").empty()) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(100ms);
  }
  auto salvaged = entries(home.clips_dir(), "Tolvecam Recording (recovered) ", ".mp4");
  EXPECT_EQ(salvaged.size(), 1u);
  if (salvaged.size() == 1) {
    MediaInfo info = probe_media(salvaged[0]);
    run.salvaged = info.ok ? info.duration : -1;
    run.plays = info.ok && info.video_codec == "h264" &&
                run_command({"ffmpeg", "-v", "error", "-xerror", "-i", salvaged[0].string(), "-f",
                             "null", "-"})
                        .status == 0;
  }
  for (const auto& [folder, starting, ending] :
       {std::tuple{recovery, std::string(), std::string(".mkv")},
        {home.clips_dir(), ".tolvecam-part-", ".mp4"},
        {home.private_dir(), "tolvecam-sound-", ".f32"}})
    for (const auto& p : entries(folder, starting, ending)) run.left.push_back(p);
  return run;
}

// Counted from what reached the disk rather than from startedAt: on a loaded machine ffmpeg may
// start and encode seconds behind the clock, which no flushing can make up.
void expect_salvaged(const CrashRun& run) {
  EXPECT_GT(run.bytes_at_kill, 0u) << "nothing had reached the disk";
  EXPECT_TRUE(run.plays);
  EXPECT_GE(run.on_disk, run.writing - 2.5) << "the file is written as it goes";
  EXPECT_GE(run.salvaged, run.on_disk - 0.25) << "the salvage keeps all that was on disk";
  EXPECT_TRUE(run.left.empty()) << run.left.size() << " left, first " << run.left[0];
}

class CrashSalvage : public ::testing::TestWithParam<uint64_t> {
 protected:
  XServer x;
  PulseServer pulse;
  Child tone = pulse.play_tone("tsink", 1000, 300);
};

// The program and its ffmpeg killed together: at the next start the recording is in the library
// with all but its last moments.
TEST_P(CrashSalvage, KilledRecordingIsSalvagedAtTheNextStart) {
  CrashRun run = crash_and_salvage(GetParam());
  std::printf("killed at %.2f s, %.2f s after the first bytes (%ju bytes, %.2f s on disk): "
              "salvaged %.2f s\n",
              run.recorded, run.writing, run.bytes_at_kill, run.on_disk, run.salvaged);
  expect_salvaged(run);
}

INSTANTIATE_TEST_SUITE_P(Moments, CrashSalvage, ::testing::Values(2000u, 5500u, 9500u),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// The acceptance figure, run by bench/crash_salvage.sh (TCM_CRASH_RUNS, default 15): kills at
// random moments 2 to 10 s into a running recording.
TEST_F(CrashSalvage, DISABLED_RandomMoments) {
  const char* env = std::getenv("TCM_CRASH_RUNS");
  int runs = env ? std::atoi(env) : 15;
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<uint64_t> moment(2000, 10000);
  int good = 0;
  double worst_loss = 0;
  for (int i = 0; i < runs; ++i) {
    CrashRun run = crash_and_salvage(moment(rng));
    bool ok = run.bytes_at_kill > 0 && run.plays && run.salvaged >= run.recorded - 2.5 &&
              run.left.empty();
    good += ok;
    worst_loss = std::max(worst_loss, run.recorded - run.salvaged);
    std::printf(
        "run %2d: killed at %5.2f s, %8ju bytes on disk, salvaged %5.2f s (lost %.2f s)%s\n", i + 1,
        run.recorded, run.bytes_at_kill, run.salvaged, run.recorded - run.salvaged,
        ok ? "" : "  FAILED");
    expect_salvaged(run);
    EXPECT_GE(run.salvaged, run.recorded - 2.5);
  }
  std::printf("%d of %d salvaged as playable MP4s within 2.5 s; most lost: %.2f s\n", good, runs,
              worst_loss);
}

}  // namespace
}  // namespace tcm::test
