#pragma once
// An X display in front of a real one that passes every request through, except that it hangs
// up on a client asking for screen contents (GetImage, ShmGetImage) a second time: a screen that
// answers the first look and then sends no picture. Sets DISPLAY to itself while it lives.
#include <atomic>
#include <string>
#include <thread>

namespace tcm::test {

class BlindDisplay {
 public:
  // `real` is the display it stands in front of, for instance ":123".
  explicit BlindDisplay(const std::string& real);
  ~BlindDisplay();
  BlindDisplay(const BlindDisplay&) = delete;
  BlindDisplay& operator=(const BlindDisplay&) = delete;

  // How many clients were hung up on.
  int refused() const { return refused_.load(); }

 private:
  void serve();

  std::string real_socket_;
  std::string socket_path_, lock_path_, old_display_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int shm_opcode_ = -1;  // MIT-SHM's major opcode on the real server
  std::atomic<int> refused_{0};
  std::thread thread_;
};

}  // namespace tcm::test
