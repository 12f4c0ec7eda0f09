/*
 * Copies a pipe into a file on a thread that the constructor starts and that runs until the writer
 * closes its end. bytes() can be read meanwhile, and arrivals() is read under the mutex. finish()
 * or the destructor joins the thread.
 */
#include "support/pipe_drain.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tcm::test {

PipeDrain::PipeDrain(UniqueFd fd, std::filesystem::path out, size_t record)
    : out_(std::move(out)), record_(record) {
  // The largest pipe allowed without privilege: a drain descheduled for a moment must not make
  // the pump wait.
  ::fcntl(fd.get(), F_SETPIPE_SZ, 1 << 20);
  thread_ = std::thread(&PipeDrain::run, this, std::move(fd), std::filesystem::path());
}

PipeDrain::PipeDrain(const std::filesystem::path& fifo, std::filesystem::path out, size_t record)
    : out_(std::move(out)), record_(record) {
  // The FIFO is opened inside the thread, because opening it for reading blocks until a writer
  // opens it.
  thread_ = std::thread(&PipeDrain::run, this, UniqueFd(), fifo);
}

PipeDrain::~PipeDrain() { finish(); }

void PipeDrain::finish() {
  if (thread_.joinable()) thread_.join();
}

std::vector<PipeDrain::Clock::time_point> PipeDrain::arrivals() const {
  std::lock_guard lk(lock_);
  return arrivals_;
}

void PipeDrain::run(UniqueFd fd, std::filesystem::path fifo) {
  if (!fifo.empty()) {
    fd.reset(::open(fifo.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return;
    ::fcntl(fd.get(), F_SETPIPE_SZ, 1 << 20);
  }
  FILE* file = std::fopen(out_.c_str(), "wb");
  if (!file) return;
  std::vector<char> chunk(1 << 20);
  size_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means the writer closed its end; any other error also ends the copy.
    if (n <= 0) break;
    auto now = Clock::now();
    // For a record of 1000, a total of 2500 and n of 1000, ceil(3500 / 1000) = 4 records have
    // begun, so one time is added to the three already kept.
    if (record_) {
      std::lock_guard lk(lock_);
      // Every record that begins inside this read arrived now.
      for (size_t begun = (total + n + record_ - 1) / record_; arrivals_.size() < begun;)
        arrivals_.push_back(now);
    }
    std::fwrite(chunk.data(), 1, static_cast<size_t>(n), file);
    total += static_cast<size_t>(n);
    bytes_.store(total);
  }
  std::fclose(file);
}

}  // namespace tcm::test
