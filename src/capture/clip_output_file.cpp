#include "capture/clip_output_file.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "util/os_error.hpp"

namespace tcm {

namespace {

// The bytes go to the disk thread in chunks this large, at most kChunks of them in use at once.
constexpr size_t kChunk = 1 << 20;
constexpr size_t kChunks = 16;
// The muxer's own buffer only gathers its small writes: packets bypass it.
constexpr int kBuffer = 1 << 16;
// Whole chunks may bypass the page cache: filling 900 MB of it took 3.4 s of CPU on a virtual
// machine whose idle memory the host had taken back, where the disk takes 1.2 s. The rest (the
// index written at the front at the end, the last chunk) always goes through the cache.
constexpr size_t kAlign = 4096;
// About what the disk takes for a chunk (700 MB/s), and the chunks written past the cache before
// it is tried again. The cache's cost is counted in CPU time, which a busy machine does not
// stretch.
constexpr auto kDiskTime = std::chrono::microseconds(1500);
constexpr int kDirectRun = 64;

std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

Error failure(const char* what, int err) {
  Error e = os_error(err);
  e.message = std::string("can't ") + what + ": " + e.message;
  return e;
}

}  // namespace

struct ClipOutputFile::Shared {
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  struct Chunk {
    int64_t offset = 0;
    size_t size = 0;
    std::unique_ptr<uint8_t, Free> bytes;
  };
  int fd = -1;
  int direct_fd = -1;  // the same file without the page cache, where the file system allows it
  std::thread writer;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Chunk> queued;  // for the disk thread, in order
  std::vector<Chunk> spare;  // written out, to be filled again
  size_t made = 0;           // chunks allocated so far
  size_t writing = 0;        // chunks taken from the queue and not yet written
  bool closing = false;
  int error = 0;  // the first errno of a failed write
  // The muxer's side, touched only by its thread. Once `broken` is set, `filling` may have no
  // memory and nothing more is taken: every later write and seek answers the error.
  int broken = 0;
  Chunk filling;
  int64_t position = 0;
  int64_t size = 0;

  // Through the page cache while it takes a chunk faster than the disk would, else past it, trying
  // the cache again now and then: the cache is the faster way while its memory is at hand, the
  // disk when the cache must first get its memory back from the host.
  void run(int direct_left) {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return closing || !queued.empty(); });
      if (queued.empty()) return;
      Chunk chunk = std::move(queued.front());
      queued.pop_front();
      if (error) {
        // The file is lost already: what follows is not written, only given back.
        chunk.size = 0;
        spare.push_back(std::move(chunk));
        changed.notify_all();
        continue;
      }
      ++writing;
      lock.unlock();
      int failed = 0;
      bool whole = chunk.offset % kAlign == 0 && chunk.size == kChunk;
      int to = direct_left > 0 && whole && direct_fd >= 0 ? direct_fd : fd;
      auto began = thread_cpu_time();
      for (size_t done = 0; done < chunk.size && !failed;) {
        ssize_t n = ::pwrite(to, chunk.bytes.get() + done, chunk.size - done,
                             static_cast<off_t>(chunk.offset + static_cast<int64_t>(done)));
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINVAL && to == direct_fd && done == 0) {
          // A file system that takes the flag but not the write.
          ::close(direct_fd);
          direct_fd = -1;
          to = fd;
        } else if (n < 0 && errno != EINTR) failed = errno;
        else if (n == 0) failed = EIO;
      }
      if (to == direct_fd) {
        --direct_left;
      } else if (whole && thread_cpu_time() - began > kDiskTime) {
        direct_left = kDirectRun;
      }
      chunk.size = 0;
      lock.lock();
      --writing;
      if (failed && !error) error = failed;
      spare.push_back(std::move(chunk));
      changed.notify_all();
    }
  }

  // Waits until everything handed over is written. Answers the errno of a failed write, else 0.
  int drain() {
    std::unique_lock lock(mutex);
    if (filling.size) {
      queued.push_back(std::move(filling));
      filling = Chunk{};
      changed.notify_all();
    }
    changed.wait(lock, [&] { return (queued.empty() && !writing) || error; });
    return error;
  }

  // Stops taking bytes for good; answers the error for the muxer.
  int break_off(int err) {
    broken = err;
    filling = Chunk{};
    return AVERROR(err);
  }

  // Hands the chunk being filled to the disk threads and takes an empty one.
  int pass_on() {
    std::unique_lock lock(mutex);
    if (filling.size) {
      queued.push_back(std::move(filling));
      filling = Chunk{};
      changed.notify_all();
    } else if (filling.bytes && !error) {
      // Nothing written into it since a seek: it serves the new place as it is.
      filling.offset = position;
      return 0;
    }
    changed.wait(lock, [&] { return !spare.empty() || made < kChunks || error; });
    if (error) return break_off(error);
    if (!spare.empty()) {
      filling = std::move(spare.back());
      spare.pop_back();
    } else {
      filling = Chunk{};
      filling.bytes.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlign, kChunk)));
      if (!filling.bytes) return break_off(ENOMEM);
      ++made;
    }
    filling.offset = position;
    return 0;
  }

  static int write(void* opaque, uint8_t* data, int size) {
    auto* s = static_cast<Shared*>(opaque);
    if (s->broken) return AVERROR(s->broken);
    for (int done = 0; done < size;) {
      // Chunks end at whole multiples of their size in the file, also after a seek.
      size_t room = kChunk - static_cast<size_t>(s->filling.offset % static_cast<int64_t>(kChunk));
      if (s->filling.size == room) {
        if (int err = s->pass_on(); err < 0) return err;
        room = kChunk - static_cast<size_t>(s->filling.offset % static_cast<int64_t>(kChunk));
      }
      size_t n = std::min(room - s->filling.size, static_cast<size_t>(size - done));
      std::memcpy(s->filling.bytes.get() + s->filling.size, data + done, n);
      s->filling.size += n;
      done += static_cast<int>(n);
      s->position += static_cast<int64_t>(n);
    }
    if (s->position > s->size) s->size = s->position;
    return size;
  }

  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* s = static_cast<Shared*>(opaque);
    int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return s->size;
      case SEEK_SET: to = offset; break;
      case SEEK_CUR: to = s->position + offset; break;
      case SEEK_END: to = s->size + offset; break;
      default: return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    if (s->broken) return AVERROR(s->broken);
    if (to != s->position) {
      // What is rewritten (the index at the front) must land after what it replaces.
      if (to < s->size)
        if (int err = s->drain()) return s->break_off(err);
      s->position = to;
      if (int err = s->pass_on(); err < 0) return err;
    }
    return to;
  }
};

Result<std::unique_ptr<ClipOutputFile>> ClipOutputFile::create(const std::filesystem::path& path,
                                                               bool past_cache_first) {
  std::unique_ptr<ClipOutputFile> file(new ClipOutputFile);
  file->shared_ = std::make_unique<Shared>();
  Shared& s = *file->shared_;
  s.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (s.fd < 0) return failure("create the clip", errno);
  s.direct_fd = ::open(path.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
  if (s.pass_on() < 0) return make_error(ErrorKind::internal, "out of memory");
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  if (buffer)
    file->io_ = avio_alloc_context(buffer, kBuffer, 1, &s, nullptr, &Shared::write, &Shared::seek);
  if (!file->io_) {
    av_free(buffer);
    return make_error(ErrorKind::internal, "out of memory");
  }
  // Packets are written from their own memory into the chunks, not copied through the buffer first.
  file->io_->direct = 1;
  try {
    s.writer = std::thread([&s, past_cache_first] { s.run(past_cache_first ? INT32_MAX : 0); });
  } catch (const std::system_error&) {
    return make_error(ErrorKind::internal, "no thread to write with");
  }
  return file;
}

Status ClipOutputFile::finish() {
  Shared& s = *shared_;
  if (s.fd < 0) return ok_status();
  if (io_) avio_flush(io_);
  {
    std::lock_guard lock(s.mutex);
    if (s.filling.size) s.queued.push_back(std::move(s.filling));
    s.closing = true;
  }
  s.changed.notify_all();
  if (s.writer.joinable()) s.writer.join();
  int error = s.error;
  if (s.direct_fd >= 0) ::close(s.direct_fd);
  if (::close(s.fd) != 0 && !error) error = errno;
  s.fd = -1;
  if (error) return failure("write the clip", error);
  if (io_ && io_->error < 0) return av_failure("write", io_->error);
  return ok_status();
}

ClipOutputFile::~ClipOutputFile() {
  // Does nothing after finish(); before it, the cut has ended by a throw, the failure told.
  if (shared_) (void)finish();
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

}  // namespace tcm
