#pragma once
#include <atomic>
#include <cstddef>
#include <optional>

namespace tcm {

// Writes all `size` bytes to a blocking descriptor: short writes continue, interrupted writes
// are retried. False on an error or a write that accepts nothing.
bool write_all(int fd, const void* data, size_t size);

// The same for a non-blocking descriptor into a reader that may stop reading: while the
// descriptor is full it waits with poll(), and it gives up (false) when `stop` is set and the
// reader has made no room for a while (20 ms).
bool write_all_unless_stopped(int fd, const void* data, size_t size, const std::atomic<bool>& stop);

// The same into a pipe with vmsplice: the pipe takes the pages themselves instead of a copy,
// so the bytes must stay unchanged until the reader has read them (see unread_bytes).
bool splice_all_unless_stopped(int fd, const void* data, size_t size,
                               const std::atomic<bool>& stop);

// Bytes written into the pipe `fd` (either end) that its reader has not read yet; none when
// `fd` cannot say.
std::optional<size_t> unread_bytes(int fd);

// Makes writes to `fd` return at once instead of waiting for room; false when that fails.
bool set_nonblocking(int fd);

}  // namespace tcm
