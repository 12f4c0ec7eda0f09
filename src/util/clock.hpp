#pragma once
// The wall clock as the files, the account server and Discord count it.
#include <chrono>
#include <cstdint>

namespace tcm {

// Whole seconds since the Unix epoch; 0 before it.
inline uint64_t unix_seconds_now() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

// Whole milliseconds since the Unix epoch; 0 before it.
inline uint64_t unix_millis_now() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace tcm
