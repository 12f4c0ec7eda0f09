#pragma once
// A private session bus for stand-ins of desktop services, and starting such a stand-in.
#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/servers.hpp"

namespace tcm::test {

// dbus-daemon on a socket in `dir`; DBUS_SESSION_BUS_ADDRESS names it while this lives.
class SessionBus {
 public:
  explicit SessionBus(const std::filesystem::path& dir);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  bool up() const { return up_; }
  const std::string& address() const { return address_; }
  // Whether a client owns `name` on this bus now.
  bool has_owner(const std::string& name) const;
  // Runs `argv` (a stand-in service) and waits until it owns `name`; a child that never does is
  // stopped and an empty Child answered.
  Child start_service(const std::vector<std::string>& argv, const std::string& name) const;

 private:
  std::string address_;
  bool up_ = false;
  ScopedEnv env_;
  Child daemon_;
};

}  // namespace tcm::test
