#pragma once
// Ending captures: pumps first so ffmpeg sees the end of its inputs, then a bounded wait, then
// a kill.
#include <chrono>
#include <memory>
#include <string>

#include "capture/capture_session.hpp"

namespace tcm {

struct BufferSession;
struct RecordingSession;

// True while the session's ffmpeg has not ended, no pump has given up on it and the screen's
// stream still gives pictures.
bool session_is_running(CaptureSession& session);

// Why the session's screen stream stopped giving pictures; empty while it gives them.
std::string screen_end_of(const CaptureSession& session);

using StopDeadline = std::chrono::steady_clock::time_point;

// When a stop that begins now gives up on its ffmpeg: 8 seconds on.
StopDeadline stop_deadline_from_now();

// Stops the screen part, gives ffmpeg until `deadline` to finish (polled every 50 ms), then
// kills and reaps it. Never fails.
void stop_capture_session(CaptureSession session, StopDeadline deadline = stop_deadline_from_now());

// Stops the buffer's capture and removes its folder. Never fails, reports nothing.
void stop_buffer_session(BufferSession buffer, StopDeadline deadline = stop_deadline_from_now());
void stop_buffer_session(std::unique_ptr<BufferSession> buffer,
                         StopDeadline deadline = stop_deadline_from_now());

// Stops a session no slot keeps (its start ended after the quit took the slots), within the
// stop's deadline: the buffer's folder goes, a recording's file stays for the next start's
// salvage.
void stop_unkept_session(std::unique_ptr<BufferSession> buffer);
void stop_unkept_session(std::unique_ptr<RecordingSession> recording);

}  // namespace tcm
