#pragma once
// Grabs one monitor's rectangle (MIT-SHM when the server offers it), draws the pointer, and
// converts to NV12 at the configured size.
#include <cstdint>
#include <memory>

#include "media/pixel_buffer.hpp"
#include "platform/x11/x11_monitors.hpp"
#include "util/result.hpp"

namespace tcm {

struct X11GrabberState;

class X11Grabber {
 public:
  // Opens its own connection to the X server of DISPLAY.
  static Result<std::unique_ptr<X11Grabber>> open(const MonitorInfo& monitor, uint32_t width,
                                                  uint32_t height);
  ~X11Grabber();

  // One picture; valid until the next grab. An error when the server is gone.
  Result<const PixelBuffer*> grab();

 private:
  explicit X11Grabber(std::unique_ptr<X11GrabberState> s);
  std::unique_ptr<X11GrabberState> s_;
};

}  // namespace tcm
