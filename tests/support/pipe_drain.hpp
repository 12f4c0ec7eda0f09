#pragma once
// A reader that always keeps up: takes everything a pump writes into a pipe and keeps it in a
// file, noting when each record began to arrive. An encoder on a loaded machine falls behind the
// clock and a pump gives up what is still owed when it stops; a drain takes that out of the test.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "util/unique_fd.hpp"

namespace tcm::test {

class PipeDrain {
 public:
  using Clock = std::chrono::steady_clock;
  // Reads `fd` until its writer closes it; `record` is the size of one picture or block whose
  // arrival times are kept (0: none kept).
  PipeDrain(UniqueFd fd, std::filesystem::path out, size_t record = 0);
  // Opens the FIFO at `fifo` for reading first (a pump opening it for writing waits for that).
  PipeDrain(const std::filesystem::path& fifo, std::filesystem::path out, size_t record = 0);
  ~PipeDrain();
  PipeDrain(const PipeDrain&) = delete;
  PipeDrain& operator=(const PipeDrain&) = delete;

  size_t bytes() const { return bytes_.load(); }
  // Waits until the writer has closed the pipe and everything is in the file.
  void finish();
  // When the first byte of each whole or begun record arrived.
  std::vector<Clock::time_point> arrivals() const;

 private:
  void run(UniqueFd fd, std::filesystem::path fifo);

  std::filesystem::path out_;
  size_t record_;
  std::atomic<size_t> bytes_{0};
  mutable std::mutex lock_;
  std::vector<Clock::time_point> arrivals_;
  std::thread thread_;
};

}  // namespace tcm::test
