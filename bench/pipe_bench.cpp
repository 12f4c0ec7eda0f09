// Ways of handing 1080p pictures to a pipe reader that takes a whole picture per read, as
// ffmpeg's raw video input does: write() copies each picture into the pipe, vmsplice() lends
// the pipe the picture's pages (the reader's copy is then the only one). CPU is the whole
// process's, writer and reader together.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "util/fd_write.hpp"

namespace {

constexpr size_t kBytes = 1920 * 1080 * 3 / 2;
constexpr int kFrames = 120;

enum Method : int64_t { kWrite = 0, kVmsplice = 1 };

bool vmsplice_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    iovec iov{const_cast<uint8_t*>(data), size};
    const ssize_t n = ::vmsplice(fd, &iov, 1, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void pipe_handover(benchmark::State& state) {
  const auto method = static_cast<Method>(state.range(0));
  const int pipe_bytes = static_cast<int>(state.range(1)) << 10;
  // Two pictures, as the converter's blocks alternate; page-aligned like large allocations.
  std::vector<uint8_t> a(kBytes + 4096, 1), b(kBytes + 4096, 2);
  auto aligned = [](std::vector<uint8_t>& v) {
    auto p = reinterpret_cast<uintptr_t>(v.data());
    return reinterpret_cast<const uint8_t*>((p + 4095) & ~uintptr_t{4095});
  };
  const uint8_t* pictures[2] = {aligned(a), aligned(b)};
  for (auto _ : state) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    ::fcntl(p[1], F_SETPIPE_SZ, pipe_bytes);
    std::thread reader([fd = p[0]] {
      std::vector<uint8_t> buf(kBytes);
      size_t total = 0;
      while (total < kBytes * kFrames) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        total += static_cast<size_t>(n);
      }
    });
    for (int i = 0; i < kFrames; ++i) {
      const uint8_t* pic = pictures[i % 2];
      const bool ok =
          method == kWrite ? tcm::write_all(p[1], pic, kBytes) : vmsplice_all(p[1], pic, kBytes);
      if (!ok) {
        state.SkipWithError("handing over failed");
        break;
      }
    }
    ::close(p[1]);
    reader.join();
    ::close(p[0]);
  }
  state.counters["per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(pipe_handover)
    ->ArgNames({"vmsplice", "pipe_kib"})
    ->Args({kWrite, 256})  // as the program sets it
    ->Args({kVmsplice, 256})
    ->Args({kVmsplice, 1024})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
