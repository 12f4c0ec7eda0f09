#pragma once
// Known pictures on the test X server: solid windows drawn straight onto the screen, and the
// pointer moved to a known place. The windows stay while the painter lives.
#include <xcb/xcb.h>

#include <cstdint>

namespace tcm::test {

class XPainter {
 public:
  XPainter();  // on the server of DISPLAY
  ~XPainter();
  XPainter(const XPainter&) = delete;
  XPainter& operator=(const XPainter&) = delete;
  void rect(int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t rgb);
  void pointer_to(int16_t x, int16_t y);

 private:
  void sync();
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

}  // namespace tcm::test
