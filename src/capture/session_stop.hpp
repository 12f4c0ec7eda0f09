#pragma once
// Ending captures: pumps first so ffmpeg sees the end of its inputs, then a bounded wait, then
// a kill.
#include <memory>

#include "capture/capture_session.hpp"

namespace tcm {

struct BufferSession;

// True while the session's ffmpeg has not ended and no pump has given up on it.
bool session_is_running(CaptureSession& session);

// Stops the screen part, gives ffmpeg until 8 seconds after the call to finish (polled every
// 50 ms), then kills and reaps it. Never fails.
void stop_capture_session(CaptureSession session);

// Stops the buffer's capture and removes its folder. Never fails, reports nothing.
void stop_buffer_session(BufferSession buffer);
void stop_buffer_session(std::unique_ptr<BufferSession> buffer);

}  // namespace tcm
