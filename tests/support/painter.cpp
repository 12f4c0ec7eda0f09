/*
 * Draws on the first screen of $DISPLAY over its own X connection by mapping solid windows on the
 * root, and moves the pointer. After each request it waits with sync(), so the server has handled
 * the change when the call returns.
 */
#include "support/painter.hpp"

#include <cstdlib>

namespace tcm::test {

Painter::Painter() : c_(xcb_connect(nullptr, nullptr)) {
  screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
}

Painter::~Painter() { xcb_disconnect(c_); }

void Painter::rect(int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t rgb) {
  xcb_window_t win = xcb_generate_id(c_);
  // The values follow the mask's bit order: the background pixel first, then override-redirect set
  // to 1, so a window manager does not move or frame the window.
  uint32_t values[] = {rgb, 1};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, win, screen_->root, x, y, w, h, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c_, win);
  sync();
}

void Painter::pointer_to(int16_t x, int16_t y) {
  xcb_warp_pointer(c_, XCB_NONE, screen_->root, 0, 0, 0, 0, x, y);
  sync();
}

// A round trip: everything sent before has been handled.
void Painter::sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

}  // namespace tcm::test
