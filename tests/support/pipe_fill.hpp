#pragma once
// Waiting for a writer to fill a pipe that nobody reads.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <chrono>

#include "support/wait.hpp"

namespace tcm::test {

// True once the pipe read at `read_end` holds all it can. Each write of less than a page may
// start a page of its own: a writer of a few kilobytes at a time (the audio pump's 3840 bytes)
// leaves a sixteenth of the pipe unused. The writer may enlarge the pipe after opening it, so
// its size is looked at each time.
inline bool wait_pipe_full(int read_end,
                           std::chrono::milliseconds ceiling = std::chrono::seconds(10)) {
  return wait_until(
      [&] {
        const int capacity = ::fcntl(read_end, F_GETPIPE_SZ);
        int n = 0;
        ::ioctl(read_end, FIONREAD, &n);
        return n > capacity - capacity / 16 - 4096;
      },
      ceiling, std::chrono::milliseconds(5));
}

}  // namespace tcm::test
