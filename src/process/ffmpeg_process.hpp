#pragma once
// Running ffmpeg: which executable, short jobs run to their end, the reader of a long-running
// encoder's standard error, and the tail of it that error messages quote.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "process/child_process.hpp"
#include "util/locked.hpp"
#include "util/result.hpp"

namespace tcm {

// $TCM_FFMPEG when set to valid UTF-8, else the "ffmpeg" beside the running executable, else
// "ffmpeg" from PATH. Existence is not checked.
std::string ffmpeg_program();
ProcessCommand ffmpeg_command(const ArgList& args);

// "couldn't start ffmpeg: {os_text}"
std::string ffmpeg_start_error(const std::string& os_text);

// What a running ffmpeg has written to its standard error, kept by its reader thread. The
// reader marks the end of the pipe, so whoever wants ffmpeg's last words can wait for them.
class StderrText {
 public:
  std::string text() const;
  // The reader's side: appends one chunk (see append_stderr_chunk); marks the end of the pipe.
  void append(std::string_view chunk);
  void finish();
  // Waits for the end of the pipe until `deadline` at most; false when it has not come.
  bool wait_finished(std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable finished_cv_;
  std::string text_;
  bool finished_ = false;
};
using SharedText = std::shared_ptr<StderrText>;

// The reader thread's body: appends what ffmpeg writes until the end of the pipe, then marks it.
void stderr_reader(UniqueFd read_end, SharedText text);
// One chunk as the reader appends it: invalid UTF-8 replaced, and past 8000 bytes the text is
// cut to its last 4000 (forward to a character boundary).
void append_stderr_chunk(std::string& text, std::string_view chunk);

// At most the last 400 bytes of the trimmed text, starting on a character boundary.
std::string stderr_tail(std::string_view text);

// Runs ffmpeg to its end: its standard output when it exits with 0, else the tail of its
// standard error (possibly empty), or "couldn't start ffmpeg: {}".
Result<std::string> run_ffmpeg(const ArgList& args);

}  // namespace tcm
