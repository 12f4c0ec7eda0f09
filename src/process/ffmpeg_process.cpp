/*
 * Picks the ffmpeg executable, runs short ffmpeg jobs to their end, and keeps what a long-running
 * ffmpeg writes to standard error. A reader thread runs stderr_reader. It passes each chunk to
 * StderrText::append under the object's mutex, then calls finish so that anyone blocked in
 * wait_finished wakes up. append_stderr_chunk bounds the kept text, and stderr_tail cuts out the
 * part that error messages quote. run_ffmpeg joins run_to_end with these: it returns standard
 * output on exit 0, and otherwise the tail of standard error.
 */
#include "process/ffmpeg_process.hpp"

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

// Once the kept text grows past the limit, it is cut down to about the last kStderrKeep bytes, so
// memory stays bounded and the newest messages survive.
constexpr size_t kStderrLimit = 8000;
constexpr size_t kStderrKeep = 4000;
constexpr size_t kTailBytes = 400;

}  // namespace

std::string ffmpeg_start_error(const std::string& os_text) {
  return "couldn't start ffmpeg: " + os_text;
}

std::string ffmpeg_program() {
  // The override is taken only when it is valid UTF-8; otherwise the lookup falls through to the
  // other two choices.
  if (const char* v = std::getenv("TCM_FFMPEG"); v && is_valid_utf8(v)) return v;
  std::error_code ec;
  // On failure the error code is set instead of throwing, and the bare "ffmpeg" is looked up in
  // PATH.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) return (exe.parent_path() / "ffmpeg").string();
  return "ffmpeg";
}

ProcessCommand ffmpeg_command(const ArgList& args) {
  return ProcessCommand{ffmpeg_program(), args};
}

void append_stderr_chunk(std::string& text, std::string_view chunk) {
  text += lossy_utf8(chunk);
  // Example: 7990 kept bytes plus a 100-byte chunk make 8090, which is over 8000. The erase runs
  // up to next_char_boundary(text, 4090), so the cut never starts inside a UTF-8 sequence.
  if (text.size() > kStderrLimit)
    text.erase(0, next_char_boundary(text, text.size() - kStderrKeep));
}

std::string StderrText::text() const {
  std::lock_guard lk(m_);
  return text_;
}

void StderrText::append(std::string_view chunk) {
  std::lock_guard lk(m_);
  append_stderr_chunk(text_, chunk);
}

void StderrText::finish() {
  {
    std::lock_guard lk(m_);
    finished_ = true;
  }
  // Notifying after the lock is released means a woken waiter does not block on m_ straight away.
  finished_cv_.notify_all();
}

bool StderrText::wait_finished(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lk(m_);
  // The predicate absorbs spurious wakeups and returns true at once when finish already ran before
  // the wait.
  return finished_cv_.wait_until(lk, deadline, [this] { return finished_; });
}

void stderr_reader(UniqueFd read_end, SharedText text) {
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n <= 0) break;  // end of the pipe, or an error that is not retried
    text->append(std::string_view(buf, static_cast<size_t>(n)));
  }
  // Runs after a read error as well as at end of pipe, so waiters never sit out the whole deadline
  // once the pipe is done.
  text->finish();
}

std::string stderr_tail(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  // Trimming comes first, so trailing newlines and spaces do not use up the 400 bytes.
  if (t.size() <= kTailBytes) return std::string(t);
  return std::string(t.substr(next_char_boundary(t, t.size() - kTailBytes)));
}

Result<std::string> run_ffmpeg(const ArgList& args) {
  auto out = run_to_end(ffmpeg_command(args));
  // A failed start keeps its error kind but gets the ffmpeg wording.
  if (!out) return make_error(out.error_kind(), ffmpeg_start_error(out.error()));
  if (out->exited_zero()) return std::move(out->out);
  // Any end other than exit 0 is reported as failed_outside, quoting the stderr tail, which may be
  // empty.
  return make_error(ErrorKind::failed_outside, stderr_tail(lossy_utf8(out->err)));
}

}  // namespace tcm
