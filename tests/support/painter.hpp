#pragma once
// Solid windows drawn straight onto the X screen of $DISPLAY; they stay while the object lives.
#include <xcb/xcb.h>

#include <cstdint>

namespace tcm::test {

class Painter {
 public:
  Painter();
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;
  // An override-redirect window of one colour (0xRRGGBB).
  void rect(int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t rgb);
  void pointer_to(int16_t x, int16_t y);

 private:
  void sync();
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

}  // namespace tcm::test
