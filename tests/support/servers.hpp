#pragma once
// Real X and sound servers, one per test suite, each hermetic and stopped on destruction.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tcm::test {

class SessionBus;

// A child process killed (SIGTERM, then SIGKILL) and reaped on destruction.
class Child {
 public:
  Child() = default;
  // argv[0] is looked up in PATH. `env` entries are added to (or replace in) the environment.
  // With `own_group` the child leads a new process group and stop() signals the whole group.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
        const std::string& stdout_file = "/dev/null", bool own_group = false);
  ~Child();
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  pid_t pid() const { return pid_; }
  void stop();
  // Waits for the exit; answers the exit status, or -signal.
  int wait();

 private:
  pid_t pid_ = -1;
  bool group_ = false;
};

struct CommandOutput {
  int status = -1;
  std::string out;
};
// Runs a command to its end, capturing standard output (standard error goes to the test's).
CommandOutput run_command(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {});

// Xvfb 3840x1080 with two RandR monitors "MonL" (0,0) and "MonR" (1920,0), each 1920x1080.
// Sets DISPLAY for this process while it lives.
class XServer {
 public:
  explicit XServer(bool two_monitors = true);
  ~XServer();
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  std::string old_display_;
  bool had_display_ = false;
  Child xvfb_;
};

// A PulseAudio server with the null sink "tsink" (default, system sound), the null sink
// "micfeed" and the source "vmic" over its monitor (default source, the microphone).
// Sets PULSE_SERVER for this process while it lives.
class PulseServer {
 public:
  struct Options {
    unsigned sink_rate = 48000;
    bool with_mic = true;  // false: no source besides the monitors, and no default source set
    // Also listens on this loopback TCP port, letting in only clients with its cookie.
    int tcp_port = 0;
    // PipeWire with its PulseAudio server, as on a PipeWire desktop, in place of PulseAudio;
    // it has the two outputs but no microphone and no TCP port.
    bool pipewire = false;
  };
  PulseServer();
  explicit PulseServer(Options opts);
  ~PulseServer();
  const std::string& server() const { return server_; }
  // "tcp:127.0.0.1:<port>" with Options::tcp_port.
  std::string tcp_server() const { return "tcp:127.0.0.1:" + std::to_string(opts_.tcp_port); }
  // Runs pactl against this server.
  CommandOutput pactl(const std::vector<std::string>& args) const;
  // Plays a sine tone into a sink for `seconds` in the background.
  Child play_tone(const std::string& sink, int frequency, double seconds) const;
  // A tone played as a game plays its sound, with a short buffer, for ten minutes. (A player
  // with the default 2 s buffer makes a null sink render 2 s at a time, and a recording that
  // starts or moves there waits for the next lot.)
  Child play_game_tone(const std::string& sink, int frequency) const;
  // The same, played by a child of the program, whose streams carry the program's mark.
  Child play_own_tone(const std::string& sink, int frequency) const;
  // Kills the server outright (SIGKILL), as a crash does, and reaps it.
  void kill();
  // Starts an identical server at the same socket, as a desktop restarting its sound does;
  // answers once it answers.
  void start_again();

 private:
  void launch();
  void launch_pipewire(const std::map<std::string, std::string>& env);
  Options opts_;
  std::vector<Child> pipewire_;  // PipeWire and its session manager, under the pulse server
  std::unique_ptr<SessionBus> bus_;
  std::filesystem::path dir_;
  std::string server_;
  std::string old_server_;
  bool had_server_ = false;
  Child daemon_;
};

}  // namespace tcm::test
