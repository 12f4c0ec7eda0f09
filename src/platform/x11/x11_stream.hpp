#pragma once
// platform/x11/: X11Connection opens the display, x11_monitors lists its monitors; X11Stream
// runs the grab thread whose X11Grabber takes each picture (with the cursor_overlay) and whose
// Nv12Converter turns it into the NV12 the encoder reads.
//
// A thread that grabs a monitor at a fixed interval and hands every picture to a callback.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "media/pixel_buffer.hpp"
#include "platform/x11/x11_grabber.hpp"

namespace tcm {

class X11Stream {
 public:
  using Deliver = std::function<void(const PixelBuffer&)>;
  // Starts grabbing at once; `interval` zero means as often as the screen refreshes (60 Hz).
  X11Stream(std::unique_ptr<X11Grabber> grabber, std::chrono::nanoseconds interval,
            Deliver deliver);
  // Stops and joins the thread: no delivery runs after this returns.
  ~X11Stream();
  X11Stream(const X11Stream&) = delete;
  X11Stream& operator=(const X11Stream&) = delete;

 private:
  void run();
  std::unique_ptr<X11Grabber> grabber_;
  std::chrono::nanoseconds interval_;
  Deliver deliver_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tcm
