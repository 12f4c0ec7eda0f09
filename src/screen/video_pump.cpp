#include "screen/video_pump.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "util/fd_write.hpp"

namespace tcm {

void video_pump(VideoPumpContext context) {
  const int64_t f = std::max<uint32_t>(context.fps, 1);
  const auto interval = std::chrono::milliseconds((1000 / f) / 2 + 1);
  int64_t sent = 0;
  // An ffmpeg that stops reading must not keep the pump from seeing a stop.
  set_nonblocking(context.stdin_fd.get());
  for (;;) {
    if (context.stop->load()) break;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - context.pump_start)
            .count();
    const int64_t due = static_cast<int64_t>(std::floor(elapsed * static_cast<double>(f)));
    // Never more than three seconds of owed pictures: after a long stall only the newest one
    // goes out and the count jumps ahead.
    if (due + 1 > sent + 3 * f) sent = due;
    bool failed = false;
    {
      // Held while writing: a slow encoder holds back the grabber rather than letting it
      // convert pictures nobody will take.
      std::lock_guard lk(context.latest->lock);
      const Picture& picture = context.latest->picture;
      if (picture && sent < due + 1) {
        for (; sent < due + 1; ++sent) {
          if (!write_all_unless_stopped(context.stdin_fd.get(), picture->data(), picture->size(),
                                        *context.stop)) {
            failed = true;
            break;
          }
        }
      }
    }
    if (failed) break;
    std::this_thread::sleep_for(interval);
  }
  // Closing our end is what tells ffmpeg that the input has ended.
  context.stdin_fd.reset();
}

}  // namespace tcm
