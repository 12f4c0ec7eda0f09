#include "app/status.hpp"

#include "library/library_list.hpp"

namespace tcm {

void refresh_status(AppState& state) {
  PresenceStatus status;
  {
    auto slots = state.slots.lock();
    status.bufferOn = static_cast<bool>(slots->buffer);
    status.recording = static_cast<bool>(slots->recording);
    // Counted under the main lock so the count matches the slots read with it.
    status.clips = list_clips(state.clips_dir).size();
  }
  auto slot = state.discord.lock();
  slot->last = status;
  if (slot->sender) slot->sender->send(PresenceUpdate{status});
}

void AppState::status_changed() { refresh_status(*this); }

}  // namespace tcm
