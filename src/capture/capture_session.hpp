#pragma once
// One running capture: the screen part (stream, pumps, sound pipe), the ffmpeg child that
// encodes what it is fed, and the tail of ffmpeg's standard error.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "process/ffmpeg_process.hpp"
#include "util/unique_fd.hpp"

namespace tcm {

struct ScreenPart;

// The session's ffmpeg. Its exit status is kept once known, so it is never waited for twice.
struct FfmpegChild {
  pid_t pid = -1;
  std::optional<int> wait_status;
  UniqueFd stdin_fd;  // taken by the video pump once the session runs

  FfmpegChild() = default;
  FfmpegChild(FfmpegChild&& o) noexcept;
  FfmpegChild& operator=(FfmpegChild&& o) noexcept;

  // Asks without blocking whether the child has ended. True once it has (the status is then
  // kept), and also when the question itself fails.
  bool has_ended();
  // The standard input, moved out; empty when it was taken already.
  UniqueFd take_stdin() { return std::move(stdin_fd); }
};

struct CaptureSession {
  std::unique_ptr<ScreenPart> screen;  // present while the stream and pumps run
  FfmpegChild child;
  SharedText stderr_text;  // at most 8000 bytes of ffmpeg's standard error
  // The toast for a microphone left out of the capture; empty when it is in or not asked for.
  std::string mic_off;
  // When the pumps started; an ffmpeg that dies soon after is a failed start.
  std::chrono::steady_clock::time_point started{};

  CaptureSession();
  CaptureSession(CaptureSession&&) noexcept;
  CaptureSession& operator=(CaptureSession&&) noexcept;
  // A session dropped without `stop_capture_session` is stopped here, so no ffmpeg outlives it.
  ~CaptureSession();
};

// Starts a session's ffmpeg: standard input piped (kept in the child), standard output to the
// null device, standard error read by a detached reader into `stderr_text`. Fails with
// "couldn't start ffmpeg: {}".
Result<CaptureSession> spawn_ffmpeg(const ArgList& args);

}  // namespace tcm
