#include "util/fd_write.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tcm {

namespace {
// How long a full pipe is waited on before the stop flag is looked at again.
constexpr int kStopCheckMs = 20;
}  // namespace

bool write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool write_all_unless_stopped(int fd, const void* data, size_t size,
                              const std::atomic<bool>& stop) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // Full: a reader that stopped reading must not hold the writer past a stop. One that
    // still makes room gets the rest of this write, so it never sees half a picture.
    for (;;) {
      struct pollfd pfd{fd, POLLOUT, 0};
      int r = ::poll(&pfd, 1, kStopCheckMs);
      if (r > 0) break;  // room, or an error the next write reports
      if (r < 0 && errno != EINTR) return false;
      if (r == 0 && stop.load()) return false;
    }
  }
  return true;
}

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace tcm
