#pragma once
#include "capture/capture_slots.hpp"
#include "util/answer.hpp"

namespace tcm {

// {"bufferOn", "recording", "recordingStartedAt"}: whether sessions are held, not whether their
// ffmpeg still runs.
Answer capture_state(CaptureState& state);

}  // namespace tcm
