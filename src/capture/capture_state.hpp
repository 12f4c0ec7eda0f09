#pragma once
#include "app/command.hpp"

namespace tcm {

// {"bufferOn", "recording", "recordingStartedAt"}: whether sessions are held, not whether their
// ffmpeg still runs.
Answer capture_state(AppState& state);

}  // namespace tcm
