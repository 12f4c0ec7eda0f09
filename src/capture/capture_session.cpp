#include "capture/capture_session.hpp"

#include <sys/wait.h>

#include <cerrno>

#include "capture/screen_part.hpp"
#include "capture/session_stop.hpp"

namespace tcm {

FfmpegChild::FfmpegChild(FfmpegChild&& o) noexcept
    : pid(std::exchange(o.pid, -1)),
      wait_status(std::exchange(o.wait_status, std::nullopt)),
      stdin_fd(std::move(o.stdin_fd)) {}

FfmpegChild& FfmpegChild::operator=(FfmpegChild&& o) noexcept {
  pid = std::exchange(o.pid, -1);
  wait_status = std::exchange(o.wait_status, std::nullopt);
  stdin_fd = std::move(o.stdin_fd);
  return *this;
}

bool FfmpegChild::has_ended() {
  if (pid <= 0 || wait_status) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  if (r == pid) wait_status = status;
  return true;
}

CaptureSession::CaptureSession() = default;
CaptureSession::CaptureSession(CaptureSession&&) noexcept = default;

CaptureSession& CaptureSession::operator=(CaptureSession&& o) noexcept {
  if (this != &o) {
    if (screen || (child.pid > 0 && !child.wait_status)) stop_capture_session(std::move(*this));
    screen = std::move(o.screen);
    child = std::move(o.child);
    stderr_text = std::move(o.stderr_text);
    mic_refused = o.mic_refused;
    started = o.started;
  }
  return *this;
}

CaptureSession::~CaptureSession() {
  if (screen || (child.pid > 0 && !child.wait_status)) stop_capture_session(std::move(*this));
}

}  // namespace tcm
