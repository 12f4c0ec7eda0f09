#pragma once
// Tests that need one fixed port take turns, across test processes too, by holding a lock file
// named after the port for as long as they use it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace tcm::test {

class PortTurn {
 public:
  explicit PortTurn(int port)
      : fd_(::open(("/tmp/tolvecam-test-port-" + std::to_string(port) + ".lock").c_str(),
                   O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~PortTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  PortTurn(const PortTurn&) = delete;
  PortTurn& operator=(const PortTurn&) = delete;

 private:
  int fd_;
};

}  // namespace tcm::test
