/*
 * Builds a headless desktop by starting, in order, a private session bus, sway with XWayland,
 * PipeWire and WirePlumber, and the portal's wlroots backend and front end. After each start it
 * waits for the socket, file or bus name that shows the process is up, and throws with the tail of
 * its log if that never appears. Each value it learns is set in this process's environment through
 * env_ before the next process starts. children_ and names_ are kept at matching indexes, which
 * kill_process and pid_of rely on. The destructor kills each child's process group and removes the
 * folder unless TCM_KEEP_DESKTOP is set.
 */
#include "support/wayland_desktop.hpp"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace tcm::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kDesktopUser = "tcmdesk";

std::string tail_of(const fs::path& log) {
  std::string text = read_file(log);
  // Keeps only the last 3000 characters so exception messages stay short; a 10000-character log
  // yields characters 7000 onward.
  return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  write_file(file, text);
}

}  // namespace

void become_desktop_user() {
  if (geteuid() != 0) return;
  // Another Wayland test binary may be making it at the same moment: then useradd finds the
  // user files locked, and the user appears once that binary is done.
  while (!getpwnam(kDesktopUser)) {
    auto made = run_command(
        {"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kDesktopUser});
    // When useradd fails, waiting up to 10 s for the user covers a concurrent creator, and the
    // while loop then checks again.
    if (made.status != 0 &&
        !wait_until([] { return getpwnam(kDesktopUser) != nullptr; }, std::chrono::seconds(10)))
      throw std::runtime_error("cannot make the desktop user");
  }
  const passwd* pw = getpwnam(kDesktopUser);
  if (const char* out = std::getenv("TCM_TEST_OUTPUT"); out && *out) {
    fs::create_directories(out);
    if (::chown(out, pw->pw_uid, pw->pw_gid) != 0) { /* the tests then write elsewhere */
    }
  }
  // Groups are dropped first and the user id is changed last, because after setresuid the process
  // may no longer change its groups or group id.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) != 0 ||
      ::setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) != 0)
    throw std::runtime_error("cannot become the desktop user");
  // A process that changed its user is not dumpable, which leaves /proc/<pid>/root to root; the
  // portal reads it to tell a sandboxed caller from the host's.
  ::prctl(PR_SET_DUMPABLE, 1);
  setenv("USER", kDesktopUser, 1);
  setenv("LOGNAME", kDesktopUser, 1);
}

WaylandDesktop::WaylandDesktop() : WaylandDesktop(Options{}) {}

WaylandDesktop::WaylandDesktop(Options options) {
  dir_ = make_temp_dir("tcm-wdesk");
  const fs::path run = dir_ / "run";
  fs::create_directories(run);
  // replace with owner_all leaves the runtime folder at mode 0700.
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path config = dir_ / "config";

  // What every desktop process, bus-activated ones included, must see from its start.
  env_.set("XDG_RUNTIME_DIR", run.c_str());
  env_.set("XDG_CONFIG_HOME", config.c_str());
  env_.set("XDG_CURRENT_DESKTOP", "sway");
  env_.set("XDG_SESSION_TYPE", "wayland");
  env_.set("XDG_SESSION_DESKTOP", "sway");
  env_.set("NO_AT_BRIDGE", "1");
  env_.set("WAYLAND_DISPLAY", nullptr);
  env_.set("DISPLAY", nullptr);
  env_.set("SWAYSOCK", nullptr);
  env_.set("PULSE_SERVER", nullptr);

  // sway's exec line writes its WAYLAND_DISPLAY, DISPLAY and SWAYSOCK into sway.env, which is how
  // this process learns them below.
  write_text(config / "sway" / "config",
             "output " + output_ +
                 " mode 1920x1080@60Hz position 0 0 bg #203040 solid_color\n"
                 "xwayland force\n"
                 "default_border none\n"
                 "exec sh -c 'echo \"$WAYLAND_DISPLAY $DISPLAY $SWAYSOCK\" > " +
                 (dir_ / "sway.env").string() + "'\n");
  std::string chooser = "chooser_type=none\n";
  if (options.log_chooser) {
    const fs::path script = dir_ / "chooser.sh";
    // The script appends "asked" to chooser.log, which chooser_asks counts, then prints the output
    // name as its choice.
    write_text(script, "#!/bin/sh\necho asked >>" + (dir_ / "chooser.log").string() + "\necho " +
                           output_ + "\n");
    fs::permissions(script, fs::perms::owner_all);
    chooser = "chooser_type=simple\nchooser_cmd=" + script.string() + "\n";
  }
  write_text(config / "xdg-desktop-portal-wlr" / "config",
             "[screencast]\n" + chooser + "output_name=" + output_ + "\n");
  // A bus that any process of this user may join, ended with its process group.
  const fs::path bus = run / "bus";
  write_text(dir_ / "bus.conf",
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:path=" +
                 bus.string() +
                 "</listen>"
                 "<standard_session_servicedirs/><policy context=\"default\"><allow "
                 "send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  start("dbus", {"dbus-daemon", "--nofork", "--nopidfile",
                 "--config-file=" + (dir_ / "bus.conf").string()});
  if (!wait_until([&] { return fs::exists(bus); }, 10s))
    throw std::runtime_error("the session bus did not start: " + tail_of(dir_ / "dbus.log"));
  // Set only after the socket exists, before the processes that follow are started.
  env_.set("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus.string()).c_str());

  start("sway", {"sway", "-d"},
        {{"WLR_BACKENDS", "headless"},
         {"WLR_LIBINPUT_NO_DEVICES", "1"},
         {"WLR_HEADLESS_OUTPUTS", "1"},
         {"WLR_RENDERER", "pixman"},
         {"LD_PRELOAD", TCM_SCREENCOPY_SHIM}});
  const fs::path sway_env = dir_ / "sway.env";
  // Requiring a non-empty file avoids reading sway.env before the shell has written to it.
  if (!wait_until([&] { return fs::exists(sway_env) && fs::file_size(sway_env) > 0; }, 20s))
    throw std::runtime_error("sway did not start: " + tail_of(dir_ / "sway.log"));
  std::istringstream words(read_file(sway_env));
  std::string wayland, display, sock;
  // Three words, in the order the config's echo wrote them.
  words >> wayland >> display >> sock;
  env_.set("WAYLAND_DISPLAY", wayland.c_str());
  env_.set("DISPLAY", display.c_str());
  env_.set("SWAYSOCK", sock.c_str());
  // For example, DISPLAY ":1" gives /tmp/.X11-unix/X1.
  const fs::path x_socket = "/tmp/.X11-unix/X" + display.substr(display.find(':') + 1);
  if (!wait_until([&] { return fs::exists(x_socket); }, 10s))
    throw std::runtime_error("XWayland did not start: " + tail_of(dir_ / "sway.log"));
  // Puts the display variables into the bus's activation environment, so services the bus starts
  // later can reach sway and XWayland.
  run_command({"dbus-update-activation-environment", "WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK"});

  start("pipewire", {"pipewire"});
  if (!wait_until([&] { return fs::exists(run / "pipewire-0"); }, 10s))
    throw std::runtime_error("PipeWire did not start: " + tail_of(dir_ / "pipewire.log"));
  start("wireplumber", {"wireplumber"});
  start("xdpw", {"/usr/libexec/xdg-desktop-portal-wlr", "-l", "DEBUG"});
  // gdbus wait blocks up to 20 s for the bus name; a nonzero status means the name never appeared.
  if (run_command({"gdbus", "wait", "--session", "--timeout", "20",
                   "org.freedesktop.impl.portal.desktop.wlr"})
          .status != 0)
    throw std::runtime_error("the portal's wlroots backend did not start: " +
                             tail_of(dir_ / "xdpw.log"));
  // The front end is started only after its wlroots backend owns its name.
  start("xdp", {"/usr/libexec/xdg-desktop-portal", "-v"});
  if (run_command(
          {"gdbus", "wait", "--session", "--timeout", "20", "org.freedesktop.portal.Desktop"})
          .status != 0)
    throw std::runtime_error("xdg-desktop-portal did not start: " + tail_of(dir_ / "xdp.log"));
}

WaylandDesktop::~WaylandDesktop() {
  std::vector<pid_t> groups;
  // The pids are copied before the children are destroyed, because their groups are killed
  // afterwards.
  for (const auto& c : children_) groups.push_back(c.pid());
  while (!children_.empty()) children_.pop_back();
  // What a group leader left behind (XWayland, bus-activated services) goes with its group.
  for (pid_t g : groups)
    if (g > 0) ::kill(-g, SIGKILL);
  std::error_code ec;
  if (!std::getenv("TCM_KEEP_DESKTOP")) fs::remove_all(dir_, ec);
}

void WaylandDesktop::start(const std::string& name, const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env) {
  // The shell merges stderr into stdout and then execs the program with argv as $0 and $@, so the
  // child's pid is the program's own.
  std::vector<std::string> shell{"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  shell.insert(shell.end(), argv.begin(), argv.end());
  // Appended together with names_, so index i names the same process in both vectors.
  children_.emplace_back(shell, env, (dir_ / (name + ".log")).string(), true);
  names_.push_back(name);
}

void WaylandDesktop::kill_process(const std::string& name) {
  for (size_t i = 0; i < names_.size(); ++i) {
    // Every child with this name is killed, not only the first.
    if (names_[i] != name || children_[i].pid() <= 0) continue;
    const pid_t group = children_[i].pid();
    ::kill(-group, SIGKILL);
    children_[i].wait();
  }
}

size_t WaylandDesktop::close_portal_sessions() const {
  // The backend logs each session it serves ("session_handle: <path>").
  std::set<std::string> sessions;
  std::istringstream log(read_file(dir_ / "xdpw.log"));
  const std::string key = "session_handle: ";
  // The path is the text after the key up to the end of the line; the set drops repeated sessions.
  for (std::string line; std::getline(log, line);)
    if (auto at = line.find(key); at != std::string::npos)
      sessions.insert(line.substr(at + key.size()));
  size_t closed = 0;
  // Each gdbus call that exits with status 0 counts as one closed session.
  for (const auto& path : sessions)
    closed += run_command({"gdbus", "call", "--session", "--dest",
                           "org.freedesktop.impl.portal.desktop.wlr", "--object-path", path,
                           "--method", "org.freedesktop.impl.portal.Session.Close"})
                  .status == 0;
  return closed;
}

int WaylandDesktop::pid_of(const std::string& name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return children_[i].pid();
  return -1;
}

std::string WaylandDesktop::log_tail(const std::string& name) const {
  return tail_of(dir_ / (name + ".log"));
}

size_t WaylandDesktop::chooser_asks() const {
  std::ifstream in(dir_ / "chooser.log");
  size_t n = 0;
  // Only lines exactly equal to "asked" count; a missing file reads as zero.
  for (std::string line; std::getline(in, line);) n += line == "asked";
  return n;
}

CommandOutput WaylandDesktop::swaymsg(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"swaymsg"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

}  // namespace tcm::test
