#pragma once
// Full recordings: Matroska into the recovery folder while they run.
#include "capture/capture_slots.hpp"
#include "capture/sessions.hpp"
#include "platform/app_handle.hpp"
#include "util/answer.hpp"

namespace tcm {

// The blocking part of record_start: the recovery folder, the file name and a running capture.
Result<RecordingSession> start_recording_session(const AppHandle& app, CaptureState& state);

// The commands' bodies; they block.
Answer record_start_blocking(const AppHandle& app, CaptureState& state);
Answer record_finish_blocking(const AppHandle& app, CaptureState& state);

}  // namespace tcm
