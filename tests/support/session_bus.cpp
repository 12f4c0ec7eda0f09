/*
 * Starts a private dbus-daemon on a socket in the given folder and sets DBUS_SESSION_BUS_ADDRESS
 * to it through env_. Tests can ask whether a bus name has an owner, and start_service polls that
 * question to learn when a launched service is ready.
 */
#include "support/session_bus.hpp"

#include "support/wait.hpp"

namespace tcm::test {

using namespace std::chrono_literals;

SessionBus::SessionBus(const std::filesystem::path& dir) {
  std::filesystem::path socket = dir / "bus";
  address_ = "unix:path=" + socket.string();
  daemon_ = Child({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
  // The socket file appearing is the readiness signal. up_ stays false if it is not there after 10
  // s, yet the address is still exported.
  up_ = wait_until([&] { return std::filesystem::exists(socket); }, 10s);
  env_.set("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
}

SessionBus::~SessionBus() { daemon_.stop(); }

bool SessionBus::has_owner(const std::string& name) const {
  auto r =
      run_command({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                   "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name},
                  {{"DBUS_SESSION_BUS_ADDRESS", address_}});
  return r.out.find("true") != std::string::npos;
}

Child SessionBus::start_service(const std::vector<std::string>& argv,
                                const std::string& name) const {
  Child service(argv, {{"DBUS_SESSION_BUS_ADDRESS", address_}});
  if (!wait_until([&] { return has_owner(name); }, 10s)) return Child();
  return service;
}

}  // namespace tcm::test
