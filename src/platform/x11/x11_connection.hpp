#pragma once
// An owned connection to the X server named by DISPLAY.
#include <xcb/xcb.h>

#include <memory>
#include <string>

#include "util/result.hpp"

namespace tcm {

struct X11ConnectionClose {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct X11Connection {
  std::unique_ptr<xcb_connection_t, X11ConnectionClose> conn;
  int screen_number = 0;
  xcb_connection_t* get() const { return conn.get(); }
};

Result<X11Connection> open_x11_connection();
// The display that connections go to, as DISPLAY names it; empty when unset.
std::string x11_display_name();
xcb_screen_t* x11_default_screen(const X11Connection& c);

}  // namespace tcm
