/*
 * Builds the status object under the main lock; recordingStartedAt is null unless a recording
 * session is held.
 */
#include "capture/capture_state.hpp"

#include "capture/sessions.hpp"

namespace tcm {

Answer capture_state(CaptureState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto slots = state.slots.lock();
  out["bufferOn"] = static_cast<bool>(slots->buffer);
  out["recording"] = static_cast<bool>(slots->recording);
  if (slots->recording) out["recordingStartedAt"] = slots->recording->started_at;
  else out["recordingStartedAt"] = nullptr;
  return out;
}

}  // namespace tcm
