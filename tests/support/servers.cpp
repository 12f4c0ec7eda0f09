#include "support/servers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/own_sound.hpp"
#include "support/session_bus.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace tcm::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> merged_env(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> out;
  for (auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int out_fd, bool own_group = false) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto envs = merged_env(env);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (own_group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& stdout_file, bool own_group)
    : group_(own_group) {
  int fd = ::open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_ = spawn(argv, env, fd, own_group);
  if (fd >= 0) ::close(fd);
}

Child::~Child() { stop(); }

Child::Child(Child&& o) noexcept : pid_(o.pid_), group_(o.group_) { o.pid_ = -1; }
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    stop();
    pid_ = o.pid_;
    group_ = o.group_;
    o.pid_ = -1;
  }
  return *this;
}

void Child::stop() {
  if (pid_ <= 0) return;
  pid_t target = group_ ? -pid_ : pid_;
  ::kill(target, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    int st;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(target, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  int st = 0;
  ::waitpid(pid_, &st, 0);
  pid_ = -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

CommandOutput run_command(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = spawn(argv, env, p[1]);
  ::close(p[1]);
  CommandOutput out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) out.out.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  out.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  return out;
}

XServer::XServer(bool two_monitors) {
  // A display number no other server (or parallel test) holds: the lock file decides.
  int n = 0;
  for (int i = 0; i < 400; ++i) {
    int cand = 100 + static_cast<int>((::getpid() * 7 + i) % 800);
    if (!fs::exists("/tmp/.X" + std::to_string(cand) + "-lock") &&
        !fs::exists("/tmp/.X11-unix/X" + std::to_string(cand))) {
      n = cand;
      break;
    }
  }
  if (n == 0) throw std::runtime_error("no free X display number");
  display_ = ":" + std::to_string(n);
  xvfb_ = Child({"Xvfb", display_, "-screen", "0", "3840x1080x24", "+extension", "RANDR",
                 "-nolisten", "tcp", "-noreset"});
  bool up = wait_until(
      [&] {
        return run_command({"xdpyinfo", "-display", display_}).status == 0;
      },
      60s);
  if (!up) throw std::runtime_error("Xvfb did not come up on " + display_);
  std::map<std::string, std::string> env{{"DISPLAY", display_}};
  if (two_monitors) {
    run_command({"xrandr", "--setmonitor", "MonL", "1920/508x1080/286+0+0", "screen"}, env);
    run_command({"xrandr", "--setmonitor", "MonR", "1920/508x1080/286+1920+0", "none"}, env);
  }
  const char* d = std::getenv("DISPLAY");
  had_display_ = d != nullptr;
  if (d) old_display_ = d;
  ::setenv("DISPLAY", display_.c_str(), 1);
}

XServer::~XServer() {
  if (had_display_) ::setenv("DISPLAY", old_display_.c_str(), 1);
  else ::unsetenv("DISPLAY");
  xvfb_.stop();
}

PulseServer::PulseServer() : PulseServer(Options{}) {}

PulseServer::PulseServer(Options opts) : opts_(opts), dir_(make_temp_dir("tcm-pulse")) {
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / "xdg");
  fs::permissions(dir_ / "xdg", fs::perms::owner_all, fs::perm_options::replace);
  server_ = "unix:" + (opts_.pipewire ? dir_ / "xdg/pulse/native" : dir_ / "native").string();
  launch();
  const char* s = std::getenv("PULSE_SERVER");
  had_server_ = s != nullptr;
  if (s) old_server_ = s;
  ::setenv("PULSE_SERVER", server_.c_str(), 1);
}

void PulseServer::launch() {
  std::string sock = (dir_ / "native").string();
  std::map<std::string, std::string> env{{"HOME", (dir_ / "home").string()},
                                         {"XDG_RUNTIME_DIR", (dir_ / "xdg").string()},
                                         {"XDG_CONFIG_HOME", (dir_ / "home/.config").string()}};
  if (opts_.pipewire) {
    launch_pipewire(env);
    return;
  }
  std::vector<std::string> argv{
      "pulseaudio",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "-n",
      "--log-target=file:" + (dir_ / "pa.log").string(),
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + sock,
      "--load=module-null-sink sink_name=tsink rate=" + std::to_string(opts_.sink_rate) +
          " channels=2",
      "--load=module-null-sink sink_name=micfeed rate=48000 channels=1"};
  if (opts_.with_mic)
    argv.push_back("--load=module-virtual-source source_name=vmic master=micfeed.monitor");
  if (opts_.tcp_port)
    argv.push_back("--load=module-native-protocol-tcp listen=127.0.0.1 port=" +
                   std::to_string(opts_.tcp_port) + " auth-anonymous=0 auth-cookie-enabled=1 " +
                   "auth-cookie=" + (dir_ / "cookie").string());
  daemon_ = Child(argv, env);
  bool up = wait_until([&] { return pactl({"info"}).status == 0; }, 60s);
  if (!up) throw std::runtime_error("pulseaudio did not come up");
  pactl({"set-default-sink", "tsink"});
  if (opts_.with_mic) pactl({"set-default-source", "vmic"});
}

void PulseServer::launch_pipewire(const std::map<std::string, std::string>& base) {
  auto env = base;
  // Its session manager wants a session bus: one of its own.
  fs::create_directories(dir_ / "bus");
  bus_ = std::make_unique<SessionBus>(dir_ / "bus");
  env["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
  pipewire_.push_back(Child({"pipewire"}, env, (dir_ / "pipewire.log").string()));
  if (!wait_until([&] { return fs::exists(dir_ / "xdg/pipewire-0"); }, 20s))
    throw std::runtime_error("PipeWire did not come up");
  pipewire_.push_back(Child({"wireplumber"}, env, (dir_ / "wireplumber.log").string()));
  daemon_ = Child({"pipewire-pulse"}, env, (dir_ / "pipewire-pulse.log").string());
  if (!wait_until([&] { return pactl({"info"}).status == 0; }, 60s))
    throw std::runtime_error("pipewire-pulse did not come up");
  for (const char* sink : {"tsink", "micfeed"})
    pactl({"load-module", "module-null-sink", std::string("sink_name=") + sink,
           "rate=" + std::to_string(opts_.sink_rate), "channels=2"});
  if (!wait_until(
          [&] {
            return pactl({"list", "short", "sinks"}).out.find("micfeed") != std::string::npos;
          },
          20s))
    throw std::runtime_error("pipewire-pulse made no null sinks");
  pactl({"set-default-sink", "tsink"});
}

void PulseServer::kill() {
  if (daemon_.pid() <= 0) return;
  ::kill(daemon_.pid(), SIGKILL);
  daemon_.wait();
}

void PulseServer::start_again() {
  // A killed server leaves its socket and pid file behind, as a crash does.
  launch();
}

PulseServer::~PulseServer() {
  if (had_server_) ::setenv("PULSE_SERVER", old_server_.c_str(), 1);
  else ::unsetenv("PULSE_SERVER");
  daemon_.stop();
  while (!pipewire_.empty()) pipewire_.pop_back();
  bus_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

CommandOutput PulseServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl", "--server=" + server_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

Child PulseServer::play_tone(const std::string& sink, int frequency, double seconds) const {
  return Child({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000", "-t",
                std::to_string(seconds), "-f", "pulse", "-device", sink, "tone"},
               {{"PULSE_SERVER", server_}});
}

namespace {
std::vector<std::string> game_tone_args(const std::string& sink, int frequency) {
  return {"ffmpeg",
          "-hide_banner",
          "-loglevel",
          "error",
          "-re",
          "-f",
          "lavfi",
          "-i",
          "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000",
          "-t",
          "600",
          "-buffer_duration",
          "40",
          "-f",
          "pulse",
          "-device",
          sink,
          "tone"};
}
}  // namespace

Child PulseServer::play_game_tone(const std::string& sink, int frequency) const {
  return Child(game_tone_args(sink, frequency), {{"PULSE_SERVER", server_}});
}

Child PulseServer::play_own_tone(const std::string& sink, int frequency) const {
  return Child(game_tone_args(sink, frequency),
               {{"PULSE_SERVER", server_}, {kOwnSoundVariable, "1"}});
}

}  // namespace tcm::test
