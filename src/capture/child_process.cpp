/*
 * Spawns child processes with posix_spawnp, giving each standard stream either a new pipe or
 * /dev/null. start_process hands the parent's pipe ends back in StartedProcess. collect_output
 * drains stdout and stderr, closes them and reaps the child. run_to_end chains the two with stdin
 * on /dev/null. Every descriptor here is opened close-on-exec, so the child keeps only the three
 * it is given.
 */
#include "capture/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "util/os_error.hpp"

extern char** environ;

namespace tcm {

namespace {

struct Pipe {
  UniqueFd read_end, write_end;
};

// Returns the errno of a failed pipe2, else 0, so the caller can test the result as true on
// failure.
int make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read_end.reset(fds[0]);
  p.write_end.reset(fds[1]);
  return 0;
}

}  // namespace

bool ProcessOutput::exited_zero() const {
  // False for a child ended by a signal, whatever its status bits.
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

// When error_number is given, it receives the raw errno of a failure as well as the error text.
Result<StartedProcess> start_process(const ProcessCommand& command, Stdio in, Stdio out, Stdio err,
                                     int* error_number) {
  auto fail = [&](int e) -> Result<StartedProcess> {
    if (error_number) *error_number = e;
    return make_error(os_error_text(e));
  };
  // /dev/null serves every stream that is not piped; it is opened even when all three streams are
  // pipes.
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return fail(errno);
  Pipe pipes[3];
  Stdio modes[3] = {in, out, err};
  for (int i = 0; i < 3; ++i)
    if (modes[i] == Stdio::pipe)
      if (int e = make_pipe(pipes[i])) return fail(e);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 3; ++i) {
    int child_end = null_fd.get();
    // The child gets the read end of the stdin pipe and the write ends of the stdout and stderr
    // pipes.
    if (modes[i] == Stdio::pipe) child_end = i == 0 ? pipes[i].read_end.get() : pipes[i].write_end.get();
    // dup2 onto 0..2 clears close-on-exec for the child's copy only.
    posix_spawn_file_actions_adddup2(&actions, child_end, i);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // An empty program is refused as ENOENT without calling posix_spawnp.
  int e = command.program.empty()
              ? ENOENT
              : ::posix_spawnp(&pid, command.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return fail(e);

  StartedProcess p;
  p.pid = pid;
  // For a stream that is not piped, this field stays empty, because its Pipe was never filled.
  p.stdin_fd = std::move(pipes[0].write_end);
  p.stdout_fd = std::move(pipes[1].read_end);
  p.stderr_fd = std::move(pipes[2].read_end);
  return p;
}

std::optional<int> wait_for_exit(pid_t pid) {
  int status = 0;
  // Retries when a signal interrupts the wait; any other waitpid failure gives no status.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

ProcessOutput collect_output(StartedProcess& p) {
  ProcessOutput result;
  // Both streams are drained together so that a child filling one pipe never blocks.
  struct pollfd fds[2] = {{p.stdout_fd.get(), POLLIN, 0}, {p.stderr_fd.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    // Blocks with no timeout until either pipe is readable or closed.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  p.stdout_fd.reset();
  p.stderr_fd.reset();
  // A failed wait is recorded as -1.
  result.wait_status = wait_for_exit(p.pid).value_or(-1);
  return result;
}

Result<ProcessOutput> run_to_end(const ProcessCommand& command, int* error_number) {
  auto started = start_process(command, Stdio::null, Stdio::pipe, Stdio::pipe, error_number);
  if (!started) return Error{started.error()};
  return collect_output(*started);
}

}  // namespace tcm
