/*
 * Wraps the shell's emit function so callers need not check that it is set or catch its
 * exceptions; a toast is one such event with a message and a kind.
 */
#include "platform/app_handle.hpp"

#include "util/trace.hpp"

namespace tcm {

void emit_event(const AppHandle& app, const std::string& event, const nlohmann::json& payload) {
  if (!app.emit) return;
  try {
    app.emit(event, payload);
  } catch (...) {
    // Expected while the window closes.
    debug_trace_caught(("sending the \"" + event + "\" event").c_str());
  }
}

void emit_toast(const AppHandle& app, const std::string& message, const std::string& kind) {
  emit_event(app, "toast", {{"message", message}, {"kind", kind}});
}

}  // namespace tcm
