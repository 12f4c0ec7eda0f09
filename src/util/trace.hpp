#pragma once
// A trace line on standard error for a failure the program handles by going on without the thing
// that failed, so that a catch never hides what went wrong.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "util/result.hpp"
#include "util/text.hpp"

namespace tcm {

// TCM_DEBUG is set (to valid UTF-8, as the other debug output asks).
inline bool debug_tracing() {
  const char* v = std::getenv("TCM_DEBUG");
  return v != nullptr && is_valid_utf8(v);
}

// Called inside a catch block: "tolvecam: <what> failed: <what the exception says>".
inline void trace_caught(const char* what) noexcept {
  const char* why = "nothing was thrown";
  std::exception_ptr caught = std::current_exception();
  try {
    if (caught) std::rethrow_exception(caught);
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "an exception that is not std::exception";
  }
  std::fprintf(stderr, "tolvecam: %s failed: %s\n", what, why);
  std::fflush(stderr);
}

// For a failed Result the program goes on without: "tolvecam: <what> failed: <its text>".
inline void trace_failure(const char* what, const Error& error) noexcept {
  std::fprintf(stderr, "tolvecam: %s failed: %s\n", what, error.message.c_str());
  std::fflush(stderr);
}

// trace_caught, only under TCM_DEBUG: for failures that are expected at times, such as an event
// sent while the window is closing.
inline void debug_trace_caught(const char* what) noexcept {
  if (debug_tracing()) trace_caught(what);
}

}  // namespace tcm
