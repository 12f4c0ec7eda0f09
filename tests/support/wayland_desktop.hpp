#pragma once
// A headless Wayland desktop for one test: sway (headless backend, pixman, one 1920x1080
// output, XWayland), a private session bus, PipeWire with WirePlumber, and xdg-desktop-portal
// with its wlroots backend, which shares the output with no dialog. It all runs as this process's
// user; sway refuses root, so the Wayland test binaries give up root first
// (`become_desktop_user`). While it lives this process sees the desktop's WAYLAND_DISPLAY,
// DISPLAY (XWayland), XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/servers.hpp"

namespace tcm::test {

// Run as root at the start of a Wayland test binary: makes the user "tcmdesk" when missing,
// hands it the test output folder, and turns this whole process into it for good. Does nothing
// when not root.
void become_desktop_user();

class WaylandDesktop {
 public:
  struct Options {
    // The portal's monitor chooser appends a line to chooser.log each time it is asked (it still
    // answers the one output); otherwise the portal shares the output without asking.
    bool log_chooser = true;
  };
  WaylandDesktop();
  explicit WaylandDesktop(Options options);
  // Stops every process it started, each with its process group.
  ~WaylandDesktop();
  WaylandDesktop(const WaylandDesktop&) = delete;
  WaylandDesktop& operator=(const WaylandDesktop&) = delete;

  const std::string& output() const { return output_; }
  // How many times the portal asked for the monitor to share.
  size_t chooser_asks() const;
  // Runs swaymsg with `args`; its standard output.
  CommandOutput swaymsg(const std::vector<std::string>& args) const;
  // Stops one of its processes ("sway", "pipewire", "wireplumber", "xdpw", "xdp", "dbus") and
  // its process group, as a crash would.
  void kill_process(const std::string& name);
  // Closes every screen-cast session the portal's backend opened, as the desktop's own "stop
  // sharing" does; answers how many it closed.
  size_t close_portal_sessions() const;
  // The process id of one of its processes; -1 when it is not running.
  int pid_of(const std::string& name) const;
  // The last lines of one process's log, for a failure's message.
  std::string log_tail(const std::string& name) const;
  // The folder of the desktop's logs and sockets.
  const std::filesystem::path& dir() const { return dir_; }

 private:
  // Starts a desktop process in a process group of its own, its output in <name>.log.
  void start(const std::string& name, const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& env = {});
  std::filesystem::path dir_;
  std::string output_ = "HEADLESS-1";
  ScopedEnv env_;
  std::vector<Child> children_;  // stopped in reverse order
  std::vector<std::string> names_;
};

}  // namespace tcm::test
