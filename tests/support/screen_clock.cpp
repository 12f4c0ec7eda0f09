#include "support/screen_clock.hpp"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>

namespace tcm::test {

ScreenClock::ScreenClock(int x, int y) {
  thread_ = std::thread([this, x, y] { paint_loop(x, y); });
  while (!ready_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

ScreenClock::~ScreenClock() {
  stop_ = true;
  thread_.join();
}

uint32_t ScreenClock::now_value() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return static_cast<uint32_t>(ms) & ((1u << kBits) - 1);
}

int64_t ScreenClock::age_ms(uint32_t later, uint32_t earlier) {
  // Signed: a picture taken just after `earlier` must read as a few ms early, not as 4.6 hours.
  int64_t d = static_cast<int64_t>((later - earlier) & ((1u << kBits) - 1));
  return d >= (1 << (kBits - 1)) ? d - (int64_t{1} << kBits) : d;
}

uint32_t ScreenClock::read(const std::vector<uint8_t>& luma, int width, int source_width) {
  double scale = static_cast<double>(width) / source_width;
  int cy = static_cast<int>((kMargin + kSquare / 2) * scale);
  uint32_t v = 0;
  for (int i = 0; i < kBits; ++i) {
    int cx = static_cast<int>((kMargin + i * kSquare + kSquare / 2) * scale);
    if (luma[static_cast<size_t>(cy) * width + cx] > 128) v |= 1u << i;
  }
  return v;
}

void ScreenClock::paint_loop(int x, int y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    ready_ = true;
    return;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const uint16_t w = kMargin * 2 + kBits * kSquare;
  const uint16_t h = kMargin * 2 + kSquare;

  xcb_window_t win = xcb_generate_id(c);
  uint32_t values[] = {screen->black_pixel, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, x, y, w, h, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, win);
  xcb_pixmap_t pix = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pix, win, w, h);
  xcb_gcontext_t black = xcb_generate_id(c), white = xcb_generate_id(c);
  uint32_t b = screen->black_pixel, wpx = screen->white_pixel;
  xcb_create_gc(c, black, pix, XCB_GC_FOREGROUND, &b);
  xcb_create_gc(c, white, pix, XCB_GC_FOREGROUND, &wpx);
  xcb_flush(c);

  bool first = true;
  while (!stop_.load()) {
    uint32_t v = now_value();
    xcb_rectangle_t all{0, 0, w, h};
    xcb_poly_fill_rectangle(c, pix, black, 1, &all);
    std::vector<xcb_rectangle_t> ones;
    for (int i = 0; i < kBits; ++i)
      if (v & (1u << i))
        ones.push_back({static_cast<int16_t>(kMargin + i * kSquare), kMargin, kSquare, kSquare});
    if (!ones.empty())
      xcb_poly_fill_rectangle(c, pix, white, static_cast<uint32_t>(ones.size()), ones.data());
    // One copy request, so a grab never sees half a value.
    xcb_copy_area(c, pix, win, black, 0, 0, 0, 0, w, h);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (first) {
      ready_ = true;
      first = false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  xcb_disconnect(c);
}

}  // namespace tcm::test
