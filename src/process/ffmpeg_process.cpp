#include "capture/ffmpeg_process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "util/files.hpp"
#include "util/text.hpp"

namespace tcm {

namespace {

constexpr size_t kStderrLimit = 8000;
constexpr size_t kStderrKeep = 4000;
constexpr size_t kTailBytes = 400;
// A 1080p picture goes through in about twelve pipe-fulls instead of fifty, each a wake-up on
// both sides. Larger pipes measured dearer: their pages no longer stay in the caches.
constexpr int kVideoPipeBytes = 256 << 10;

std::string start_error(const std::string& os_text) { return "couldn't start ffmpeg: " + os_text; }

}  // namespace

std::string ffmpeg_program() {
  if (const char* v = std::getenv("TCM_FFMPEG"); v && is_valid_utf8(v)) return v;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) return (exe.parent_path() / "ffmpeg").string();
  return "ffmpeg";
}

ProcessCommand ffmpeg_command(const ArgList& args) { return ProcessCommand{ffmpeg_program(), args}; }

void append_stderr_chunk(std::string& text, std::string_view chunk) {
  text += lossy_utf8(chunk);
  if (text.size() > kStderrLimit) text.erase(0, next_char_boundary(text, text.size() - kStderrKeep));
}

void stderr_reader(UniqueFd read_end, SharedText text) {
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n <= 0) break;  // end of the pipe, or an error that is not retried
    auto t = text->lock();
    append_stderr_chunk(*t, std::string_view(buf, static_cast<size_t>(n)));
  }
}

std::string stderr_tail(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  if (t.size() <= kTailBytes) return std::string(t);
  return std::string(t.substr(next_char_boundary(t, t.size() - kTailBytes)));
}

Result<CaptureSession> spawn_ffmpeg(const ArgList& args) {
  auto started = start_process(ffmpeg_command(args), Stdio::pipe, Stdio::null, Stdio::pipe);
  if (!started) return make_error(start_error(started.error()));
  // A smaller limit leaves the pipe as it was; capture works either way.
  ::fcntl(started->stdin_fd.get(), F_SETPIPE_SZ, kVideoPipeBytes);
  CaptureSession session;
  session.child.pid = started->pid;
  session.child.stdin_fd = std::move(started->stdin_fd);
  session.stderr_text = std::make_shared<Locked<std::string>>();
  try {
    std::thread(stderr_reader, std::move(started->stderr_fd), session.stderr_text).detach();
  } catch (const std::system_error&) {
    // Without a reader the pipe closes and ffmpeg's messages are lost; the capture still runs.
  }
  return session;
}

Result<std::string> run_ffmpeg(const ArgList& args) {
  auto out = run_to_end(ffmpeg_command(args));
  if (!out) return make_error(start_error(out.error()));
  if (out->exited_zero()) return std::move(out->out);
  return make_error(stderr_tail(lossy_utf8(out->err)));
}

}  // namespace tcm
