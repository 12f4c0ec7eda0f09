// How long the window keeps the user waiting while a clip is cut. The real program in its
// window, with an ffmpeg stand-in that holds each cut for two seconds before ffmpeg's own; during
// each cut the page sends a settings change, a later at-once command (app_info) and a task
// (auth_user), and a WebDriver script then checks that the window runs scripts. Prints, per
// round and as medians: the window's answer to that script, counted from the settings change's
// sending, and each command's answer time as the page saw it. Run with bench/window_during_cut.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "segments/segment_names.hpp"
#include "support/app_driver.hpp"
#include "support/ffmpeg_gate.hpp"
#include "support/page.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(clock::time_point t) {
  return std::chrono::duration<double, std::milli>(clock::now() - t).count();
}

int run(int rounds) {
  XServer x{false};
  PulseServer pulse;
  TempHome home;
  // Each cut's ffmpeg waits at the gate until two seconds after it got there.
  FfmpegGate cut("concat:");
  write_file(home.data_dir() / "settings.json",
             R"({"clipSeconds":15,"resolution":"720p","fps":30,"sourceId":"screen:1",)"
             R"("systemAudio":false,"micAudio":false,"discordPresence":false})");
  AppDriver app(AppDriver::Options{home.home(), {{"TCM_FFMPEG", cut.script()}}, "/dev/null"});
  app.wait_ready();
  Page page(app);
  if (!app.invoke("buffer_start").contains("ok")) {
    std::fprintf(stderr, "the buffer did not start\n");
    return 1;
  }
  fs::path list = home.buffer_dir() / kSegmentListName;
  if (!wait_until([&] { return !read_file(list).empty(); }, 60s, 100ms)) {
    std::fprintf(stderr, "no segment was finished\n");
    return 1;
  }
  app.execute_async(R"JS(
    window.__timed = (cmd, args) => {
      const t0 = performance.now();
      const note = r => { window.__took[cmd] = performance.now() - t0; return r; };
      return window.__TOLVECAM__.invoke(cmd, args).then(note, note);
    };
    done(null);
  )JS");

  std::vector<double> window_ms, set_ms, info_ms, user_ms;
  std::printf("round  window(ms)  settings_set(ms)  app_info(ms)  auth_user(ms)\n");
  for (int i = 0; i < rounds; ++i) {
    cut.shut();
    app.execute_async(R"JS(
      window.__took = {};
      window.__cut = window.__timed('clip_save');
      done(null);
    )JS");
    if (!wait_until([&] { return cut.reached(); }, 60s, 5ms)) {
      std::fprintf(stderr, "the cut never started\n");
      return 1;
    }
    // Opened from its own thread: the old window held every WebDriver call until the cut ended.
    std::thread opener([&, began = clock::now()] {
      std::this_thread::sleep_until(began + 2s);
      cut.open();
    });
    auto t0 = clock::now();
    app.execute_async(R"JS(
      window.__timed('settings_set', {patch: {clipSeconds: arguments[0]}});
      window.__timed('app_info');
      window.__timed('auth_user');
      done(null);
    )JS",
                      json::array({i % 2 ? 15 : 20}));
    page.eval("return 1;");
    window_ms.push_back(ms_since(t0));
    opener.join();
    if (!page.wait_for("Object.keys(window.__took).length === 4", 60s)) {
      std::fprintf(stderr, "the commands did not all answer\n");
      return 1;
    }
    json took = page.eval("return window.__took;");
    set_ms.push_back(took["settings_set"]);
    info_ms.push_back(took["app_info"]);
    user_ms.push_back(took["auth_user"]);
    std::printf("%5d  %10.1f  %16.1f  %12.1f  %13.1f\n", i + 1, window_ms.back(), set_ms.back(),
                info_ms.back(), user_ms.back());
  }
  std::printf("median %10.1f  %16.1f  %12.1f  %13.1f\n", median(window_ms), median(set_ms),
              median(info_ms), median(user_ms));
  return 0;
}

}  // namespace
}  // namespace tcm::test

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  return tcm::test::run(rounds > 0 ? rounds : 5);
}
