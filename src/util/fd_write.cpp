#include "util/fd_write.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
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

namespace {

// Pushes all bytes with `push` (write or vmsplice, both short on a full pipe), waiting for
// room while `stop` is unset.
template <typename Push>
bool push_all_unless_stopped(int fd, const void* data, size_t size, const std::atomic<bool>& stop,
                             Push push) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = push(fd, p, size);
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
      pollfd pfd{fd, POLLOUT, 0};
      int r = ::poll(&pfd, 1, kStopCheckMs);
      if (r > 0) break;  // room, or an error the next write reports
      if (r < 0 && errno != EINTR) return false;
      if (r == 0 && stop.load()) return false;
    }
  }
  return true;
}

}  // namespace

bool write_all_unless_stopped(int fd, const void* data, size_t size,
                              const std::atomic<bool>& stop) {
  return push_all_unless_stopped(
      fd, data, size, stop, [](int f, const uint8_t* p, size_t n) { return ::write(f, p, n); });
}

bool splice_all_unless_stopped(int fd, const void* data, size_t size,
                               const std::atomic<bool>& stop) {
  return push_all_unless_stopped(fd, data, size, stop, [](int f, const uint8_t* p, size_t n) {
    iovec iov{const_cast<uint8_t*>(p), n};
    return ::vmsplice(f, &iov, 1, SPLICE_F_NONBLOCK);
  });
}

std::optional<size_t> unread_bytes(int fd) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0 || n < 0) return std::nullopt;
  return static_cast<size_t>(n);
}

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace tcm
