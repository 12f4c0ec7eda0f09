#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "process/child_process.hpp"
#include "support/wait.hpp"
#include "util/fd_write.hpp"

namespace tcm {
namespace {

using namespace std::chrono_literals;

std::string status_field(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  return "";
}

// A child is killed when its program dies; it must not die with the thread that started it
// (the kernel's parent-death signal follows that thread), nor inherit that thread's blocked
// signals (SIGTERM must still stop it).
TEST(ChildProcess, OutlivesItsStartingThreadWithNoSignalBlocked) {
  std::optional<StartedProcess> child;
  pid_t starter_tid = 0;
  std::thread starter([&] {
    starter_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    auto started = start_process(ProcessCommand{"cat", {}}, Stdio::pipe, Stdio::pipe, Stdio::pipe);
    if (started) child.emplace(std::move(*started));
  });
  starter.join();
  ASSERT_TRUE(child.has_value());
  // Once the thread is reaped, any signal its end sends has been sent.
  auto task = "/proc/self/task/" + std::to_string(starter_tid);
  ASSERT_TRUE(test::wait_until([&] { return !std::filesystem::exists(task); }, 30s));

  std::string blocked = status_field(child->pid, "SigBlk");
  EXPECT_EQ(blocked.find_first_not_of("\t0"), std::string::npos) << blocked;
  const std::string text = "still here";
  EXPECT_TRUE(write_all(child->stdin_fd.get(), text.data(), text.size()));
  child->stdin_fd.reset();
  ProcessOutput out = collect_output(*child);
  EXPECT_TRUE(out.exited_zero()) << out.wait_status;
  EXPECT_EQ(out.out, text);
}

}  // namespace
}  // namespace tcm
