#pragma once
// Running ffmpeg: which executable, the long-running encoder of a session, short jobs run to
// their end, and the tail of ffmpeg's standard error that error messages quote.
#include <string>
#include <string_view>

#include "capture/capture_session.hpp"
#include "capture/child_process.hpp"
#include "ffargs/ffmpeg_args.hpp"
#include "util/result.hpp"

namespace tcm {

// $TCM_FFMPEG when set to valid UTF-8, else the "ffmpeg" beside the running executable, else
// "ffmpeg" from PATH. Existence is not checked.
std::string ffmpeg_program();
ProcessCommand ffmpeg_command(const ArgList& args);

// Starts a session's ffmpeg: standard input piped (kept in the child), standard output to the
// null device, standard error read by a detached reader into `stderr_text`. Fails with
// "couldn't start ffmpeg: {}".
Result<CaptureSession> spawn_ffmpeg(const ArgList& args);

// The reader thread's body: appends what ffmpeg writes until the end of the pipe.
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
