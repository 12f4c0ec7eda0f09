#pragma once
// process/: start_process and run_to_end run any child without a shell; ffmpeg_process
// picks the ffmpeg to run, runs short jobs to their end (run_ffmpeg) and keeps the tail of a
// long-running one's standard error, which every ffmpeg error message quotes.
//
// Child processes started without a shell: their standard streams are the null device or pipes
// to this process. A child is killed (SIGKILL) when this process ends, whatever way it ends.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace tcm {

// One argument of a child per element; no shell ever sees them.
using ArgList = std::vector<std::string>;

// What to run: the program (looked up in PATH when it holds no "/") and its arguments.
// The environment and working folder are inherited.
struct ProcessCommand {
  std::string program;
  ArgList args;
};

enum class Stdio { null, pipe };

struct StartedProcess {
  pid_t pid = -1;
  UniqueFd stdin_fd;   // our writing end, when piped
  UniqueFd stdout_fd;  // our reading end, when piped
  UniqueFd stderr_fd;  // our reading end, when piped
};

// Starts the command; the error is the OS error number of the failed start.
Result<StartedProcess> start_process(const ProcessCommand& command, Stdio in, Stdio out, Stdio err,
                                     int* error_number = nullptr);

struct ProcessOutput {
  int wait_status = 0;  // as waitpid reports it
  std::string out;
  std::string err;
  bool exited_zero() const;
};

// Reads the piped standard output and error of a started child to their ends, then waits for
// it; `wait_status` is -1 when the wait failed.
ProcessOutput collect_output(StartedProcess& process);

// Runs the command to its end with standard input from the null device, collecting both output
// streams whole. The error is the OS error text of a failed start, with its number.
Result<ProcessOutput> run_to_end(const ProcessCommand& command, int* error_number = nullptr);

// Waits for `pid` to end, retrying when interrupted; the wait status, or nothing when the wait
// failed (for instance because it was already reaped).
std::optional<int> wait_for_exit(pid_t pid);

}  // namespace tcm
