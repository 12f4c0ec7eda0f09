#include "capture/capture_session.hpp"

#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "capture/screen_part.hpp"
#include "capture/session_stop.hpp"
#include "util/trace.hpp"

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
    mic_off = std::move(o.mic_off);
    started = o.started;
  }
  return *this;
}

CaptureSession::~CaptureSession() {
  if (screen || (child.pid > 0 && !child.wait_status)) stop_capture_session(std::move(*this));
}

namespace {

// A 1080p picture goes through in three pipe-fulls instead of fifty, each a wake-up on both
// sides. The pipe holds the pump's own pages (vmsplice), not copies, so its size costs no cache.
// The smaller size is for a user over the kernel's quota of pipe pages.
constexpr int kVideoPipeBytes = 1 << 20;
constexpr int kSmallVideoPipeBytes = 256 << 10;

}  // namespace

Result<CaptureSession> spawn_ffmpeg(const ArgList& args) {
  auto started = start_process(ffmpeg_command(args), Stdio::pipe, Stdio::null, Stdio::pipe);
  if (!started) return make_error(started.error_kind(), ffmpeg_start_error(started.error()));
  // A smaller limit leaves the pipe as it was; capture works either way.
  if (::fcntl(started->stdin_fd.get(), F_SETPIPE_SZ, kVideoPipeBytes) < 0)
    ::fcntl(started->stdin_fd.get(), F_SETPIPE_SZ, kSmallVideoPipeBytes);
  CaptureSession session;
  session.child.pid = started->pid;
  session.child.stdin_fd = std::move(started->stdin_fd);
  session.stderr_text = std::make_shared<StderrText>();
  try {
    std::thread(stderr_reader, std::move(started->stderr_fd), session.stderr_text).detach();
  } catch (const std::system_error&) {
    // Without a reader the pipe closes and ffmpeg's messages are lost; the capture still runs.
    trace_caught("starting the ffmpeg message reader");
  }
  return session;
}

}  // namespace tcm
