// The replay buffer's cost beside the one-ffmpeg recipe a user would script instead, in one run
// on a throwaway Xvfb and PulseAudio playing a tone: the CPU of the program and its ffmpeg (and
// of the recipe's ffmpeg), their ratio, the clip's freshness and the memory (PSS) of each.
// Rounds alternate between the two and the figures are medians, since the machine may be shared.
//
// capture_cost [--exe PATH] [--rounds N] [--seconds S] [--warmup S] [--no-recipe] [--720p30]
// [--hold S]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "segments/segment_names.hpp"
#include "support/app_driver.hpp"
#include "support/ffmpeg_commands.hpp"
#include "support/media_probe.hpp"
#include "support/processes.hpp"
#include "support/screen_clock.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tcm::test;
using nlohmann::json;

struct Options {
  fs::path exe = TOLVECAM_EXE;
  int rounds = 3;
  double seconds = 20;
  double warmup = 5;
  bool recipe = true;
  bool also_720p30 = false;
  double hold = 0;  // seconds the program is kept running at the end, for a look at its memory
};

// The arguments a process was started with.
std::vector<std::string> process_args(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  for (std::string a; std::getline(f, a, '\0');) args.push_back(a);
  return args;
}

// Proportional set size in KiB: all of it, or one line of smaps_rollup such as "Pss_Anon:".
long pss_kib(int pid, const std::string& line_name = "Pss:") {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(line_name, 0) == 0) return std::atol(line.c_str() + line_name.size());
  return -1;
}

// Bytes a process has read so far (/proc/PID/io rchar).
double bytes_read(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("rchar:", 0) == 0) return std::atof(line.c_str() + 6);
  return 0;
}

// The last "frame=" an ffmpeg -progress file shows.
double progress_frames(const fs::path& file) {
  std::ifstream f(file);
  double frames = 0;
  for (std::string line; std::getline(f, line);)
    if (line.rfind("frame=", 0) == 0) frames = std::atof(line.c_str() + 6);
  return frames;
}

struct Window {
  std::vector<double> cores;  // per process
  double fps = 0;             // frames the encoder took in per second
};

// The CPU of each process, in cores, over `seconds`, and the rate of `frames()`, a running
// count of the frames the encoder has taken in. Under a load that starves the encoder the
// rate falls short, and cores x asked rate / rate is what the full rate would cost.
template <typename Frames>
Window measure(const std::vector<int>& pids, double seconds, Frames frames) {
  std::vector<double> before;
  for (int p : pids) before.push_back(cpu_seconds(p));
  const double frames_before = frames();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Window w;
  w.fps = (frames() - frames_before) / wall;
  for (size_t i = 0; i < pids.size(); ++i)
    w.cores.push_back((cpu_seconds(pids[i]) - before[i]) / wall);
  return w;
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string s;
  std::getline(f, s);
  return s;
}

// Video frames per second in the newest finished segment of a buffer folder: shows whether an
// encoder kept up with the rate it was asked for.
double newest_segment_fps(const fs::path& folder) {
  std::ifstream csv(folder / tcm::kSegmentListName);
  std::string line, last;
  while (std::getline(csv, line))
    if (!line.empty()) last = line;
  const size_t a = last.find(','), b = last.rfind(',');
  if (a == std::string::npos || a == b) return 0;
  const double span = std::stod(last.substr(b + 1)) - std::stod(last.substr(a + 1, b - a - 1));
  CommandOutput out = run_command({"ffprobe", "-v", "error", "-count_packets", "-select_streams",
                                   "v:0", "-show_entries", "stream=nb_read_packets", "-of",
                                   "csv=p=0", (folder / last.substr(0, a)).string()});
  return span > 0 ? std::atof(out.out.c_str()) / span : 0;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct ProgramRound {
  double program = 0, ffmpeg = 0, fps = 0, taken_fps = 0;
  double freshness_ms = 0;
  long program_pss = 0, ffmpeg_pss = 0;
  // The program's once the buffer is stopped after the clip save; its heap and other private
  // memory alone, without the library pages whose share grows once ffmpeg stops sharing them.
  long stopped_pss = 0, stopped_anon = 0;
};

class Program {
 public:
  Program(const Options& o, TempHome& home)
      : app_(AppDriver::Options{home.home(), {}, "/dev/null", o.exe}) {
    app_.wait_ready();
    pid_ = app_.app_pid();
  }
  ~Program() {
    app_.close_window();
    app_.wait_exit(std::chrono::seconds(30));
  }

  int pid() const { return pid_; }

  ProgramRound run(const std::string& resolution, int fps, const Options& o) {
    json set = app_.invoke("settings_set", {{"patch", {{"resolution", resolution}, {"fps", fps}}}});
    if (!set.contains("ok")) throw std::runtime_error("settings_set: " + set.dump());
    json started = app_.invoke("buffer_start");
    if (!started.contains("ok")) throw std::runtime_error("buffer_start: " + started.dump());
    std::this_thread::sleep_for(std::chrono::duration<double>(o.warmup));
    const int ffmpeg = encoder();
    // The buffer folder is the one the encoder writes its segment list into.
    const auto args = process_args(ffmpeg);
    const auto list = std::find(args.begin(), args.end(), "-segment_list");
    if (list == args.end() || list + 1 == args.end())
      throw std::runtime_error("the buffer's ffmpeg keeps no list");
    const fs::path buffer_dir = fs::path(*(list + 1)).parent_path();
    ProgramRound r;
    // ffmpeg reads raw pictures and 48 kHz stereo float sound; the sound is subtracted by rate.
    const double picture_bytes = resolution == "1080p" ? 1920.0 * 1080 * 1.5 : 1280.0 * 720 * 1.5;
    const auto t0 = std::chrono::steady_clock::now();
    const Window w = measure({pid_, ffmpeg}, o.seconds, [&] {
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      return (bytes_read(ffmpeg) - s * 48000 * 8) / picture_bytes;
    });
    if (encoder() != ffmpeg)
      throw std::runtime_error("the buffer's ffmpeg changed during the round");
    r.program = w.cores[0];
    r.ffmpeg = w.cores[1];
    r.taken_fps = w.fps;
    r.fps = newest_segment_fps(buffer_dir);
    r.program_pss = pss_kib(pid_);
    r.ffmpeg_pss = pss_kib(ffmpeg);

    const uint32_t asked_at = ScreenClock::now_value();
    json saved = app_.invoke("clip_save");
    if (!saved.contains("ok") || !saved["ok"].contains("file"))
      throw std::runtime_error("clip_save: " + saved.dump());
    const fs::path file = saved["ok"]["file"].get<std::string>();
    MediaInfo info = probe_media(file);
    auto luma = last_frame_luma(file, info.width, info.height);
    r.freshness_ms = static_cast<double>(
        ScreenClock::age_ms(asked_at, ScreenClock::read(luma, info.width, 1920)));
    fs::remove(file);
    json stopped = app_.invoke("buffer_stop");
    if (!stopped.contains("ok")) throw std::runtime_error("buffer_stop: " + stopped.dump());
    r.stopped_pss = pss_kib(pid_);
    r.stopped_anon = pss_kib(pid_, "Pss_Anon:");
    return r;
  }

 private:
  int encoder() {
    if (auto found = child_processes(pid_, "ffmpeg"); !found.empty()) return found.front();
    throw std::runtime_error("the program runs no ffmpeg");
  }
  AppDriver app_;
  int pid_ = 0;
};

struct RecipeRound {
  double cores = 0, fps = 0, taken_fps = 0;
  long pss = 0;
};

// The recipe, capturing the same monitor and the same sound; at 720p30 it scales the 1080p
// monitor down and encodes at the program's 720p30 rate.
RecipeRound run_recipe(const Options& o, const std::string& display, const fs::path& folder,
                       bool small) {
  fs::create_directories(folder);
  const std::string f = folder.string();
  const std::string rate = small ? "3900000" : "12000000", buffer = small ? "7800000" : "24000000";
  const std::string fps = small ? "30" : "60";
  std::vector<std::string> argv = {"ffmpeg",
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-nostats",
                                   "-y",
                                   "-thread_queue_size",
                                   "64",
                                   "-f",
                                   "x11grab",
                                   "-framerate",
                                   fps,
                                   "-video_size",
                                   "1920x1080",
                                   "-i",
                                   display + "+1920,0",
                                   "-thread_queue_size",
                                   "2048",
                                   "-f",
                                   "pulse",
                                   "-i",
                                   "tsink.monitor",
                                   "-map",
                                   "0:v:0",
                                   "-map",
                                   "1:a:0"};
  if (small) argv.insert(argv.end(), {"-vf", "scale=1280:720"});
  argv.insert(argv.end(), {"-c:a",
                           "aac",
                           "-b:a",
                           "160k",
                           "-ar",
                           "48000",
                           "-c:v",
                           "libx264",
                           "-preset",
                           "veryfast",
                           "-tune",
                           "zerolatency",
                           "-b:v",
                           rate,
                           "-maxrate",
                           rate,
                           "-bufsize",
                           buffer,
                           "-pix_fmt",
                           "yuv420p",
                           "-g",
                           fps,
                           "-force_key_frames",
                           "expr:gte(t,n_forced*1)",
                           "-progress",
                           f + "/progress.txt"});
  const auto segments = segment_ring_output(folder, 10, {"-segment_list_flags", "+live"});
  argv.insert(argv.end(), segments.begin(), segments.end());
  Child ffmpeg(argv);
  std::this_thread::sleep_for(std::chrono::duration<double>(o.warmup));
  RecipeRound r;
  const int pid = ffmpeg.pid();
  const Window w =
      measure({pid}, o.seconds, [&] { return progress_frames(folder / "progress.txt"); });
  r.cores = w.cores[0];
  r.taken_fps = w.fps;
  r.pss = pss_kib(pid);
  r.fps = newest_segment_fps(folder);
  ffmpeg.stop();
  fs::remove_all(folder);
  return r;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--exe") o.exe = next();
    else if (a == "--rounds") o.rounds = std::stoi(next());
    else if (a == "--seconds") o.seconds = std::stod(next());
    else if (a == "--warmup") o.warmup = std::stod(next());
    else if (a == "--no-recipe") o.recipe = false;
    else if (a == "--720p30") o.also_720p30 = true;
    else if (a == "--hold") o.hold = std::stod(next());
    else throw std::runtime_error("unknown argument " + a);
  }
  return o;
}

void print_round(const char* what, int round, const ProgramRound& r) {
  std::printf("%s round %d: program %.3f + ffmpeg %.3f = %.3f cores at %.1f fps taken in (%.1f in "
              "the newest segment); freshness %.0f ms; PSS program %ld KiB, ffmpeg %ld KiB; "
              "program after the stop %ld KiB (%ld KiB anonymous)\n",
              what, round, r.program, r.ffmpeg, r.program + r.ffmpeg, r.taken_fps, r.fps,
              r.freshness_ms, r.program_pss, r.ffmpeg_pss, r.stopped_pss, r.stopped_anon);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) try {
  const Options o = parse(argc, argv);
  XServer x;
  PulseServer pulse;
  TempHome home;
  Child tone = pulse.play_tone("tsink", 1000, 100000);
  // The clock sits at the top-left of the second monitor, which "screen:1" captures; it keeps
  // part of the picture changing.
  ScreenClock clock(1920, 0);
  write_file(
      home.data_dir() / "settings.json",
      R"({"clipSeconds":30,"resolution":"1080p","fps":60,"sourceId":"screen:1","systemAudio":true,"micAudio":false,"discordPresence":false})");
  Program program(o, home);
  std::printf("program %s; %d rounds of %.0f s after %.0f s warm-up; load average at start: %s\n",
              o.exe.c_str(), o.rounds, o.seconds, o.warmup, load_average().c_str());
  std::printf("program before the first round: PSS %ld KiB (%ld KiB anonymous)\n",
              pss_kib(program.pid()), pss_kib(program.pid(), "Pss_Anon:"));

  // The program and the recipe in alternating rounds at one size, so both see the same load.
  struct Series {
    std::vector<double> ours, recipe, fresh, ratios, per_frame_ratios;
  };
  auto run_series = [&](const char* size, int fps, bool scaled) {
    const std::string label = std::string(scaled ? "720p30" : "1080p60");
    Series out;
    for (int i = 1; i <= o.rounds; ++i) {
      ProgramRound r = program.run(size, fps, o);
      print_round((label + " program").c_str(), i, r);
      out.ours.push_back(r.program + r.ffmpeg);
      out.fresh.push_back(r.freshness_ms);
      if (!o.recipe) continue;
      RecipeRound q = run_recipe(o, x.display(), home.root() / "recipe", scaled);
      std::printf("%s recipe  round %d: %.3f cores at %.1f fps taken in (%.1f in the newest "
                  "segment); PSS %ld KiB\n",
                  label.c_str(), i, q.cores, q.taken_fps, q.fps, q.pss);
      std::fflush(stdout);
      out.recipe.push_back(q.cores);
      out.ratios.push_back((r.program + r.ffmpeg) / q.cores);
      if (r.taken_fps > 0 && q.taken_fps > 0)
        out.per_frame_ratios.push_back((r.program + r.ffmpeg) / r.taken_fps /
                                       (q.cores / q.taken_fps));
    }
    return out;
  };
  const Series big = run_series("1080p", 60, false);
  const Series small = o.also_720p30 ? run_series("720p", 30, true) : Series{};
  const auto& [ours, recipe, fresh, ratios, per_frame_ratios] = big;

  std::printf("\n1080p60 with sound, medians of %d rounds:\n", o.rounds);
  std::printf("  program + its ffmpeg: %.3f cores\n", median(ours));
  if (o.recipe) {
    std::printf("  recipe:               %.3f cores\n", median(recipe));
    std::printf("  ratio (median of the rounds' ratios): %.2f\n", median(ratios));
    std::printf("  ratio of CPU per frame taken in (median): %.2f\n", median(per_frame_ratios));
  }
  std::printf("  freshness: %.0f ms\n", median(fresh));
  if (o.also_720p30) {
    std::printf("720p30 with sound: program + its ffmpeg %.3f cores\n", median(small.ours));
    if (o.recipe)
      std::printf(
          "  recipe scaling to 720p30: %.3f cores; ratio (median of the rounds' ratios): %.2f\n",
          median(small.recipe), median(small.ratios));
  }
  std::printf("load average at the end: %s\n", load_average().c_str());
  if (o.hold > 0) {
    std::printf("holding the program (pid %d) for %.0f s\n", program.pid(), o.hold);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(o.hold));
  }
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "capture_cost: %s\n", e.what());
  return 1;
}
