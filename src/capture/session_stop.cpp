#include "capture/session_stop.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "capture/screen_part.hpp"
#include "capture/sessions.hpp"
#include "process/child_process.hpp"
#include "util/heap_release.hpp"

namespace tcm {

namespace {
constexpr auto kStopDeadline = std::chrono::seconds(8);
constexpr auto kStopPoll = std::chrono::milliseconds(50);
}  // namespace

StopDeadline stop_deadline_from_now() { return std::chrono::steady_clock::now() + kStopDeadline; }

std::string screen_end_of(const CaptureSession& session) {
  if (!session.screen || !session.screen->stream) return {};
  return screen_stream_end(*session.screen->stream);
}

bool session_is_running(CaptureSession& session) {
  if (session.screen && session.screen->pump_ended->load()) return false;
  if (!screen_end_of(session).empty()) return false;
  return !session.child.has_ended();
}

void stop_capture_session(CaptureSession session, StopDeadline deadline) {
  // Counted from the stop's start, not from the joins: whatever ffmpeg does, the stop ends on time.
  if (auto screen = std::move(session.screen)) stop_screen_part(*screen);

  // Nobody can feed ffmpeg any more: let it see the end of its input now rather than only
  // after the kill, so it can finish its file.
  session.child.stdin_fd.reset();

  FfmpegChild& child = session.child;
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (child.has_ended()) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(kStopPoll);
  }
  if (!ended && child.pid > 0) {
    ::kill(child.pid, SIGKILL);
    child.wait_status = wait_for_exit(child.pid);
  }
  child.pid = -1;
  session.stderr_text.reset();
  release_free_heap();
}

void stop_buffer_session(BufferSession buffer, StopDeadline deadline) {
  std::filesystem::path folder = buffer.folder;
  stop_capture_session(std::move(buffer.session), deadline);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

void stop_buffer_session(std::unique_ptr<BufferSession> buffer, StopDeadline deadline) {
  if (buffer) stop_buffer_session(std::move(*buffer), deadline);
}

void stop_unkept_session(std::unique_ptr<BufferSession> buffer) {
  stop_buffer_session(std::move(buffer));
}

void stop_unkept_session(std::unique_ptr<RecordingSession> recording) {
  if (recording) stop_capture_session(std::move(recording->session));
}

}  // namespace tcm
