/*
 * Runs the replay buffer for a long time and, every 30 seconds, samples the program's resident
 * memory and the number of segment files in the buffer folder. A test tone plays on the sound
 * server throughout, and the settings fix a 30-second clip at 720p30 from screen 1.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "segments/segment_names.hpp"
#include "support/app_driver.hpp"
#include "support/folder_files.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the VmRSS line of /proc/<pid>/status; atol skips the spaces after the six-character label
// and stops at the unit, so "VmRSS:   51234 kB" gives 51234. The result is -1 when no such line is
// read.
long rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// A long run, started by hand (--gtest_also_run_disabled_tests; TCM_SOAK_SECONDS, default 600):
// the program's memory and the buffer folder while the buffer runs.
TEST(BufferSoak, DISABLED_MemoryAndSegmentsStayFlat) {
  XServer x;
  PulseServer pulse;
  TempHome home;
  const char* env = std::getenv("TCM_SOAK_SECONDS");
  int seconds = env ? std::atoi(env) : 600;
  Child tone = pulse.play_tone("tsink", 1000, seconds + 60);
  fs::path data = home.home() / ".local/share" / TOLVECAM_BUNDLE_ID;
  write_file(
      data / "settings.json",
      R"({"clipSeconds":30,"resolution":"720p","fps":30,"sourceId":"screen:1","discordPresence":false})");
  AppDriver app(AppDriver::Options{home.home(), {}, "/dev/null"});
  app.wait_ready();
  ASSERT_TRUE(app.invoke("buffer_start").contains("ok"));
  fs::path buffer_dir = home.buffer_dir();
  int pid = app.app_pid();
  long first = 0, last = 0;
  size_t most_segments = 0;
  for (int t = 0; t <= seconds; t += 30) {
    size_t segments = test::files_in(buffer_dir, std::string(kSegmentSuffix)).size();
    most_segments = std::max(most_segments, segments);
    last = rss_kib(pid);
    // Growth is measured from the 60-second sample; a run shorter than 60 seconds keeps first at
    // 0.
    if (t == 60) first = last;
    std::printf("t=%4ds rss=%ld KiB segments=%zu\n", t, last, segments);
    std::fflush(stdout);
    if (t < seconds) std::this_thread::sleep_for(30s);
  }
  EXPECT_LE(most_segments, 10u);
  EXPECT_LT(last - first, 20 * 1024) << "grew from " << first << " to " << last << " KiB";
  app.close_window();
  EXPECT_TRUE(app.wait_exit(30s).has_value());
}

}  // namespace
}  // namespace tcm::test
