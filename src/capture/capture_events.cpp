/*
 * Sends capture events and error toasts to the page through the app handle.
 */
#include "capture/capture_events.hpp"

namespace tcm {

void emit_library_changed(const AppHandle& app) { emit_event(app, "library:changed", nullptr); }

void emit_capture_stopped(const AppHandle& app, const std::string& what) {
  emit_event(app, "capture:stopped", {{"what", what}});
}

std::function<void(const std::string& message)> toast_later(const AppHandle& app) {
  // The handle is captured by value, so the callback stays usable after this call returns.
  return [app](const std::string& message) { emit_toast(app, message, "error"); };
}

}  // namespace tcm
