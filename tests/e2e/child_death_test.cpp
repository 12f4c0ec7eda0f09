#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "support/app_driver.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Gone, or dead and waiting for a reaper that may never come.
bool process_gone(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

bool wait_gone(int pid) {
  return wait_until([&] { return process_gone(pid); }, 30s);
}

std::vector<int> read_pids(const fs::path& file) {
  std::ifstream in(file);
  std::vector<int> out;
  for (int pid; in >> pid;) out.push_back(pid);
  return out;
}

enum class KilledDuring { capture_start, running_buffer };

// The program killed with SIGKILL leaves no ffmpeg behind. Every ffmpeg runs through a wrapper
// that notes its pid; the capture's one (the one reading sound) holds at a gate until the test
// opens it, so that the kill can land before ffmpeg has opened its inputs: once the gate opens,
// that ffmpeg would block for ever opening the sound pipe that no writer will open.
class ChildDeath : public ::testing::TestWithParam<KilledDuring> {
 protected:
  XServer x{false};
  PulseServer pulse;
  TempHome home;
  fs::path dir = make_temp_dir("tcm-child-death");
  fs::path pids = dir / "pids";
  fs::path capture_pids = dir / "capture-pids";
  fs::path gate = dir / "gate";
  fs::path wrapper = dir / "ffmpeg-wrapper";

  ChildDeath() {
    write_file(wrapper, "#!/bin/sh\n"
                        "echo $$ >> '" +
                            pids.string() +
                            "'\n"
                            "case \"$*\" in *f32le*)\n"
                            "  echo $$ >> '" +
                            capture_pids.string() +
                            "'\n"
                            "  while [ ! -e '" +
                            gate.string() +
                            "' ]; do sleep 0.02; done;;\n"
                            "esac\n"
                            "exec ffmpeg \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    write_file(home.data_dir() / "settings.json",
               R"({"clipSeconds":15,"resolution":"720p","fps":30,"sourceId":"screen:1",)"
               R"("systemAudio":true,"micAudio":false,"discordPresence":false})");
  }
  ~ChildDeath() override {
    write_file(gate, "");
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TEST_P(ChildDeath, KillingTheProgramLeavesNoFfmpeg) {
  AppDriver app(AppDriver::Options{home.home(), {{"TCM_FFMPEG", wrapper.string()}}, "/dev/null"});
  app.wait_ready();
  int app_pid = app.app_pid();
  ASSERT_GT(app_pid, 0);

  if (GetParam() == KilledDuring::capture_start) {
    // The start's answer cannot come before the gate opens; nothing waits for it.
    app.execute_async("window.__TOLVECAM__.invoke('buffer_start').catch(() => {}); done(null);");
    ASSERT_TRUE(wait_until([&] { return !read_pids(capture_pids).empty(); }, 60s))
        << "the capture's ffmpeg never started";
    ::kill(app_pid, SIGKILL);
    ASSERT_TRUE(wait_gone(app_pid));
    write_file(gate, "");
  } else {
    write_file(gate, "");
    json started = app.invoke("buffer_start");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    ASSERT_EQ(read_pids(capture_pids).size(), 1u);
    ::kill(app_pid, SIGKILL);
    ASSERT_TRUE(wait_gone(app_pid));
  }

  std::vector<int> ran = read_pids(pids);
  ASSERT_FALSE(ran.empty());
  for (int pid : ran) EXPECT_TRUE(wait_gone(pid)) << "ffmpeg " << pid << " outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Moments, ChildDeath,
                         ::testing::Values(KilledDuring::capture_start,
                                           KilledDuring::running_buffer),
                         [](const auto& info) {
                           return info.param == KilledDuring::capture_start
                                      ? std::string("CaptureStart")
                                      : std::string("RunningBuffer");
                         });

}  // namespace
}  // namespace tcm::test
