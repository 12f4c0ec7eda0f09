/*
 * Opens the X display named by DISPLAY and finds the screen it designates.
 */
#include "platform/x11/x11_connection.hpp"

#include <cstdlib>

namespace tcm {

std::string x11_display_name() {
  const char* d = std::getenv("DISPLAY");
  return d ? d : "";
}

Result<X11Connection> open_x11_connection() {
  X11Connection out;
  // The deleter is installed before the check, so a connection that came back in error is still
  // disconnected.
  xcb_connection_t* c = xcb_connect(nullptr, &out.screen_number);
  out.conn.reset(c);
  if (c == nullptr || xcb_connection_has_error(c))
    return make_error(ErrorKind::failed_outside, "cannot open the X display");
  if (x11_default_screen(out) == nullptr)
    return make_error(ErrorKind::not_found, "the X display has no screen");
  return out;
}

xcb_screen_t* x11_default_screen(const X11Connection& c) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  // Steps screen_number times through the roots; nullptr when the server lists fewer screens.
  for (int i = 0; it.rem && i < c.screen_number; ++i) xcb_screen_next(&it);
  return it.rem ? it.data : nullptr;
}

}  // namespace tcm
