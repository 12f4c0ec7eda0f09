#pragma once
// Waiting for a writer to fill a pipe that nobody reads.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <chrono>

#include "support/wait.hpp"

namespace tcm::test {

// True once the pipe read at `read_end` holds all it can (a page may stay part-filled).
inline bool wait_pipe_full(int read_end,
                           std::chrono::milliseconds ceiling = std::chrono::seconds(10)) {
  const int capacity = ::fcntl(read_end, F_GETPIPE_SZ);
  return wait_until(
      [&] {
        int n = 0;
        ::ioctl(read_end, FIONREAD, &n);
        return n > capacity - 4096;
      },
      ceiling, std::chrono::milliseconds(5));
}

}  // namespace tcm::test
