// The replay buffer's cost at 1080p60 when the screen comes through the ScreenCast portal and
// PipeWire (a headless sway desktop) beside the X11 grab (Xvfb), on the same machine in one run:
// the CPU of the program's threads by name, of its ffmpeg and of the servers that make the
// pictures, and the clip's freshness (its last picture's age when the save was asked for).
// Rounds alternate between the two; the figures are medians, as the machine may be shared.
//
// wayland_cost [--rounds N] [--seconds S]       (run through bench/wayland_cost.sh)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "support/command_rig.hpp"
#include "support/media_probe.hpp"
#include "support/processes.hpp"
#include "support/scoped_env.hpp"
#include "support/screen_clock.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"
#include "support/wayland_desktop.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tcm;
using namespace tcm::test;

struct Round {
  std::map<std::string, double> cores;  // by what spent them
  double freshness_ms = 0;
  double fps = 0;
};

// One buffer at 1080p60 on the current desktop; `servers` are the pids that make the pictures.
Round measure(const TempHome& home, const std::map<std::string, int>& servers, double seconds) {
  CommandRig rig(home, Settings{.clipSeconds = 15,
                                .sourceId = "screen:0",
                                .resolution = "1080p",
                                .fps = 60,
                                .systemAudio = false,
                                .micAudio = false});

  Round r;
  auto started = rig.call("buffer_start");
  if (!started.ok() || !started->is_null()) {
    std::fprintf(stderr, "buffer_start: %s\n",
                 started.ok() ? started->dump().c_str() : started.error().c_str());
    return r;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // past the encoder's start
  auto ffmpeg = child_processes(getpid(), "ffmpeg");
  const int encoder = ffmpeg.empty() ? -1 : ffmpeg.front();
  auto threads0 = own_threads_cpu_seconds();
  std::map<std::string, double> servers0;
  for (const auto& [n, pid] : servers) servers0[n] = cpu_seconds(pid);
  const double enc0 = cpu_seconds(encoder);
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (const auto& [n, cpu] : own_threads_cpu_seconds())
    r.cores["program: " + n] = (cpu - threads0[n]) / wall;
  for (const auto& [n, pid] : servers) r.cores[n] = (cpu_seconds(pid) - servers0[n]) / wall;
  r.cores["ffmpeg"] = (cpu_seconds(encoder) - enc0) / wall;

  uint32_t asked_at = ScreenClock::now_value();
  auto saved = rig.call("clip_save");
  if (saved.ok() && saved->contains("file")) {
    fs::path file = (*saved)["file"].get<std::string>();
    MediaInfo info = probe_media(file);
    auto luma = last_frame_luma(file, info.width, info.height);
    if (!luma.empty())
      r.freshness_ms = static_cast<double>(
          ScreenClock::age_ms(asked_at, ScreenClock::read(luma, info.width, 1920)));
    r.fps = info.fps;
  }
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(const char* what, const std::vector<Round>& rounds) {
  std::map<std::string, std::vector<double>> cores;
  std::vector<double> fresh, total;
  for (const auto& r : rounds) {
    double sum = 0;
    for (const auto& [n, c] : r.cores) {
      cores[n].push_back(c);
      sum += c;
    }
    total.push_back(sum);
    fresh.push_back(r.freshness_ms);
  }
  std::printf("%s, medians of %zu rounds: %.3f cores in all, freshness %.0f ms\n", what,
              rounds.size(), median(total), median(fresh));
  for (const auto& [n, v] : cores)
    if (median(v) >= 0.001) std::printf("  %-28s %.3f cores\n", n.c_str(), median(v));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  double seconds = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (a == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  become_desktop_user();
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<Round> portal, x11;
  for (int i = 0; i < rounds; ++i) {
    {
      TempHome home;
      WaylandDesktop desktop(WaylandDesktop::Options{false});
      ScreenClock clock(0, 0);
      auto r = measure(home,
                       {{"sway", desktop.pid_of("sway")},
                        {"xdg-desktop-portal-wlr", desktop.pid_of("xdpw")},
                        {"pipewire", desktop.pid_of("pipewire")}},
                       seconds);
      std::printf("portal round %d: freshness %.0f ms, clip %.1f fps\n", i + 1, r.freshness_ms,
                  r.fps);
      portal.push_back(r);
    }
    {
      TempHome home;
      ScopedEnv env;
      env.set("WAYLAND_DISPLAY", nullptr);
      env.set("XDG_SESSION_TYPE", "x11");
      XServer x;  // "screen:0" is its left 1920x1080 monitor, where the clock is
      ScreenClock clock(0, 0);
      auto xvfb = child_processes(getpid(), "Xvfb");
      auto r = measure(home, {{"Xvfb", xvfb.empty() ? -1 : xvfb.front()}}, seconds);
      std::printf("x11 round %d: freshness %.0f ms, clip %.1f fps\n", i + 1, r.freshness_ms, r.fps);
      x11.push_back(r);
    }
  }
  report("ScreenCast portal + PipeWire (sway headless, pixman), 1080p60", portal);
  report("X11 grab (Xvfb), 1080p60", x11);
  return 0;
}
