#include "capture/capture_events.hpp"

#include "util/trace.hpp"

namespace tcm {

namespace {

void emit_quietly(const AppHandle& app, const std::string& event, const nlohmann::json& payload) {
  if (!app.emit) return;
  try {
    app.emit(event, payload);
  } catch (...) {
    debug_trace_caught("sending a capture event");
  }
}

}  // namespace

void emit_library_changed(const AppHandle& app) { emit_quietly(app, "library:changed", nullptr); }

void emit_capture_stopped(const AppHandle& app, const std::string& what) {
  emit_quietly(app, "capture:stopped", {{"what", what}});
}

}  // namespace tcm
