#pragma once
#include <atomic>
#include <cstddef>

namespace tcm {

// Writes all `size` bytes to a blocking descriptor: short writes continue, interrupted writes
// are retried. False on an error or a write that accepts nothing.
bool write_all(int fd, const void* data, size_t size);

// The same for a non-blocking descriptor into a reader that may stop reading: while the
// descriptor is full it waits with poll(), and it gives up (false) when `stop` is set and the
// reader has made no room for a while (20 ms).
bool write_all_unless_stopped(int fd, const void* data, size_t size,
                              const std::atomic<bool>& stop);

// Makes writes to `fd` return at once instead of waiting for room; false when that fails.
bool set_nonblocking(int fd);

}  // namespace tcm
