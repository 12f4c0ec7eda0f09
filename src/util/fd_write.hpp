#pragma once
#include <cstddef>

namespace tcm {

// Writes all `size` bytes to a blocking descriptor: short writes continue, interrupted writes
// are retried. False on an error or a write that accepts nothing.
bool write_all(int fd, const void* data, size_t size);

}  // namespace tcm
