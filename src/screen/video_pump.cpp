#include "screen/video_pump.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "util/fd_write.hpp"

namespace tcm {

namespace {

// Pictures of many pages go into the pipe by reference (vmsplice), saving the copy into pipe
// pages; smaller ones are copied, so that many of them still share a page of the pipe.
constexpr size_t kSpliceFrom = 256 << 10;

// The pictures whose pages the pipe may still hold, each with the count of bytes pushed up to
// its end. Holding one keeps the grabber from writing it again.
class InFlight {
 public:
  explicit InFlight(int fd) : fd_(fd) {}

  void pushed(const Picture& picture, bool by_reference) {
    total_ += picture->size();
    if (!by_reference) return;
    if (held_.empty() || held_.back().picture != picture) held_.push_back({picture, total_});
    else held_.back().end = total_;
  }

  // Lets go of every picture the reader has read to its end.
  void release_read() {
    if (held_.empty()) return;
    const auto unread = unread_bytes(fd_);
    if (!unread) return;
    const uint64_t read = total_ - std::min<uint64_t>(*unread, total_);
    while (!held_.empty() && held_.front().end <= read) held_.pop_front();
  }

  // Before the pipe closes: a reader still reading gets the last pictures as they were; one
  // that has stopped reading for 20 ms is not waited for.
  void drain() {
    using clock = std::chrono::steady_clock;
    auto unread = held_.empty() ? std::optional<size_t>() : unread_bytes(fd_);
    auto progress = clock::now();
    while (unread && *unread > 0 && clock::now() - progress < std::chrono::milliseconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto now_unread = unread_bytes(fd_);
      if (now_unread && *now_unread < *unread) progress = clock::now();
      unread = now_unread;
    }
    held_.clear();
  }

 private:
  struct Held {
    Picture picture;
    uint64_t end;
  };
  int fd_;
  uint64_t total_ = 0;
  std::deque<Held> held_;
};

}  // namespace

namespace {

using clock = std::chrono::steady_clock;

// One whole picture into the pipe, by reference when it is large.
bool push_picture(int fd, const Picture& picture, bool can_splice, InFlight& in_flight,
                  const std::atomic<bool>& stop) {
  const bool splice = can_splice && picture->size() >= kSpliceFrom;
  const bool ok = splice ? splice_all_unless_stopped(fd, picture->data(), picture->size(), stop)
                         : write_all_unless_stopped(fd, picture->data(), picture->size(), stop);
  // A picture partly spliced before a failure is held all the same.
  in_flight.pushed(picture, splice);
  return ok;
}

// Writes the first picture without the slot's lock, so that the grabber goes on while ffmpeg
// starts, and answers when ffmpeg has read all of it; none on a stop or a failed write.
std::optional<clock::time_point> hand_over_first_picture(const VideoPumpContext& context,
                                                         InFlight& in_flight, bool can_splice,
                                                         std::chrono::milliseconds interval) {
  const int fd = context.stdin_fd.get();
  Picture first;
  while (!(first = latest_picture(*context.latest))) {
    if (context.stop->load()) return std::nullopt;
    std::this_thread::sleep_for(interval);
  }
  if (!push_picture(fd, first, can_splice, in_flight, *context.stop)) return std::nullopt;
  // Without a count of unread bytes, the end of the write is the nearest sign of a reader.
  if (!can_splice) return clock::now();
  for (;;) {
    const auto unread = unread_bytes(fd);
    if (!unread || *unread == 0) return clock::now();
    if (context.stop->load()) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

void video_pump(VideoPumpContext context) {
  const int64_t f = std::max<uint32_t>(context.fps, 1);
  const auto interval = std::chrono::milliseconds((1000 / f) / 2 + 1);
  int64_t sent = 0;
  // An ffmpeg that stops reading must not keep the pump from seeing a stop.
  set_nonblocking(context.stdin_fd.get());
  const int fd = context.stdin_fd.get();
  // Without a count of unread bytes nobody could tell when a spliced picture is free again.
  const bool can_splice = unread_bytes(fd).has_value();
  InFlight in_flight(fd);
  if (!context.start->get()) {
    // ffmpeg takes up to a second to start reading; counted, that second would be owed as
    // copies of one picture. The clock starts when it has the first one.
    if (auto taken = hand_over_first_picture(context, in_flight, can_splice, interval)) {
      context.start->fix(*taken);
      sent = 1;
    }
  }
  const auto start = context.start->get();
  for (;;) {
    if (!start || context.stop->load()) break;
    const double elapsed = std::chrono::duration<double>(clock::now() - *start).count();
    const int64_t due = static_cast<int64_t>(std::floor(elapsed * static_cast<double>(f)));
    // Never more than three seconds of owed pictures: after a long stall only the newest one
    // goes out and the count jumps ahead.
    if (due + 1 > sent + 3 * f) sent = due;
    bool failed = false;
    {
      // Held while writing: a slow encoder holds back the grabber rather than letting it
      // convert pictures nobody will take.
      auto latest = context.latest->lock();
      const Picture& picture = *latest;
      if (picture && sent < due + 1) {
        for (; sent < due + 1; ++sent) {
          if (!push_picture(fd, picture, can_splice, in_flight, *context.stop)) {
            failed = true;
            break;
          }
        }
      }
    }
    in_flight.release_read();
    if (failed) break;
    std::this_thread::sleep_for(interval);
  }
  in_flight.drain();
  // Closing our end is what tells ffmpeg that the input has ended.
  context.stdin_fd.reset();
}

}  // namespace tcm
