#include "app/status.hpp"

#include "library/library_list.hpp"
#include "util/trace.hpp"

namespace tcm {

void emit_toast(const AppHandle& app, const std::string& message, const std::string& kind) {
  if (!app.emit) return;
  nlohmann::json toast = {{"message", message}, {"kind", kind}};
  try {
    app.emit("toast", toast);
  } catch (...) {
    debug_trace_caught("sending a toast");
  }
}

void refresh_status(AppState& state) {
  PresenceStatus status;
  {
    auto slots = state.capture.lock();
    status.bufferOn = slots->buffer != nullptr;
    status.recording = slots->recording != nullptr;
    // Counted under the main lock so the count matches the slots read with it.
    status.clips = list_clips(state.clips_dir).size();
  }
  auto slot = state.discord.lock();
  slot->last = status;
  if (slot->sender) slot->sender->send(PresenceUpdate{status});
}

}  // namespace tcm
