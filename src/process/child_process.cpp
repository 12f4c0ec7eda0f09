#include "process/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "util/os_error.hpp"

extern char** environ;

namespace tcm {

namespace {

struct Pipe {
  UniqueFd read_end, write_end;
};

int make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read_end.reset(fds[0]);
  p.write_end.reset(fds[1]);
  return 0;
}

// Everything the child needs, made before the fork: the child shares our memory until it runs
// the program, so it only makes plain system calls.
struct ChildPlan {
  int stdio[3] = {-1, -1, -1};  // become the child's 0, 1 and 2
  int report_fd = -1;           // takes the error number of a failed exec
  std::vector<std::string> paths;
  const char* const* path_list = nullptr;  // `paths`, tried in order as execvp would
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  pid_t parent = -1;
};

std::vector<std::string> exec_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* env = std::getenv("PATH");
  std::string_view search = env ? env : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (size_t start = 0;;) {
    size_t end = search.find(':', start);
    std::string_view dir = search.substr(start, end == std::string_view::npos ? end : end - start);
    out.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + program);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

[[noreturn]] void report_and_exit(int fd, int error) {
  (void)!::write(fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  // SIGKILL at our death, whatever way we die: an ffmpeg blocked opening the sound FIFO for
  // reading would otherwise wait for a writer for ever. A parent gone before the request
  // was made shows as a different parent.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != plan.parent) ::_exit(127);
  for (int i = 0; i < 3; ++i) {
    // dup2 onto itself would keep close-on-exec.
    int r = plan.stdio[i] == i ? ::fcntl(i, F_SETFD, 0) : ::dup2(plan.stdio[i], i);
    if (r < 0) report_and_exit(plan.report_fd, errno);
  }
  // Until exec the child runs on our memory: none of our handlers may run in it. Signals are
  // blocked from the fork on; ignored ones stay ignored, as before.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action;
    if (::sigaction(sig, nullptr, &action) != 0 || action.sa_handler == SIG_IGN ||
        action.sa_handler == SIG_DFL)
      continue;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = ENOENT;
  for (const char* const* path = plan.path_list; *path; ++path) {
    ::execve(*path, plan.argv, plan.envp);
    if (errno == EACCES) {
      error = EACCES;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      error = errno;
      break;
    }
  }
  report_and_exit(plan.report_fd, error);
}

// The kernel sends the parent-death signal when the thread that forked ends, not the process;
// so every child is forked by one thread that lives as long as the process.
class LastingForker {
 public:
  pid_t fork_child(ChildPlan& plan, int& error) {
    std::unique_lock lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { loop(); }).detach();
      } catch (const std::system_error&) {
        error = EAGAIN;
        return -1;
      }
      started_ = true;
    }
    Request request{&plan};
    queue_.push_back(&request);
    changed_.notify_all();
    changed_.wait(lock, [&] { return request.done; });
    error = request.error;
    return request.pid;
  }

 private:
  struct Request {
    ChildPlan* plan;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
  };

  [[noreturn]] void loop() {
    // A child starts with this thread's mask: all blocked, so no signal reaches it before it
    // has set its handlers to the default ones.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty(); });
      Request* request = queue_.front();
      queue_.pop_front();
      request->plan->parent = ::getpid();
      // vfork: a copy of our address space would cost tens of milliseconds per start.
      pid_t pid = ::vfork();
      if (pid == 0) run_child(*request->plan);
      request->error = pid < 0 ? errno : 0;
      request->pid = pid;
      request->done = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Request*> queue_;
  bool started_ = false;
};

pid_t fork_on_lasting_thread(ChildPlan& plan, int& error) {
  // Never destroyed: its thread runs until the process ends.
  static auto* forker = new LastingForker;
  return forker->fork_child(plan, error);
}

}  // namespace

bool ProcessOutput::exited_zero() const {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

Result<StartedProcess> start_process(const ProcessCommand& command, Stdio in, Stdio out, Stdio err,
                                     int* error_number) {
  auto fail = [&](int e) -> Result<StartedProcess> {
    if (error_number) *error_number = e;
    return os_error(e);
  };
  if (command.program.empty()) return fail(ENOENT);
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return fail(errno);
  Pipe pipes[3];
  Stdio modes[3] = {in, out, err};
  for (int i = 0; i < 3; ++i)
    if (modes[i] == Stdio::pipe)
      if (int e = make_pipe(pipes[i])) return fail(e);
  // The child writes the error of a failed exec here; a successful exec closes it empty.
  Pipe report;
  if (int e = make_pipe(report)) return fail(e);

  ChildPlan plan;
  for (int i = 0; i < 3; ++i) {
    plan.stdio[i] = null_fd.get();
    if (modes[i] == Stdio::pipe)
      plan.stdio[i] = i == 0 ? pipes[i].read_end.get() : pipes[i].write_end.get();
  }
  plan.report_fd = report.write_end.get();
  plan.paths = exec_candidates(command.program);
  std::vector<const char*> paths;
  for (const auto& p : plan.paths) paths.push_back(p.c_str());
  paths.push_back(nullptr);
  plan.path_list = paths.data();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  plan.argv = argv.data();
  plan.envp = environ;

  int fork_error = 0;
  pid_t pid = fork_on_lasting_thread(plan, fork_error);
  if (pid < 0) return fail(fork_error);
  report.write_end.reset();
  int exec_error = 0;
  ssize_t n;
  do n = ::read(report.read_end.get(), &exec_error, sizeof exec_error);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    wait_for_exit(pid);
    return fail(exec_error);
  }

  StartedProcess p;
  p.pid = pid;
  p.stdin_fd = std::move(pipes[0].write_end);
  p.stdout_fd = std::move(pipes[1].read_end);
  p.stderr_fd = std::move(pipes[2].read_end);
  return p;
}

std::optional<int> wait_for_exit(pid_t pid) {
  int status = 0;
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
  result.wait_status = wait_for_exit(p.pid).value_or(-1);
  return result;
}

Result<ProcessOutput> run_to_end(const ProcessCommand& command, int* error_number) {
  auto started = TRY(start_process(command, Stdio::null, Stdio::pipe, Stdio::pipe, error_number));
  return collect_output(started);
}

}  // namespace tcm
