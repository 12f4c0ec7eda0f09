#pragma once
// With TCM_DEBUG set, the sound path's timing leaves "[sound]" lines on standard error: late
// deliveries, queue depths, silence the mixer had to put in, waits on a full pipe. Each line
// starts with the monotonic clock in seconds, so lines of different threads line up.
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "util/trace.hpp"

namespace tcm {

// Read once: the pump asks every 10 ms.
inline bool sound_trace_enabled() {
  static const bool on = debug_tracing();
  return on;
}

inline double sound_trace_clock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One line, written whole, so lines of different threads never mix.
__attribute__((format(printf, 1, 2))) inline void sound_trace(const char* format, ...) {
  if (!sound_trace_enabled()) return;
  char line[512];
  int head = std::snprintf(line, sizeof line, "[sound] %.3f ", sound_trace_clock());
  va_list args;
  va_start(args, format);
  std::vsnprintf(line + head, sizeof line - static_cast<size_t>(head), format, args);
  va_end(args);
  std::fprintf(stderr, "%s\n", line);
}

}  // namespace tcm
