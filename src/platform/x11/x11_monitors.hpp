#pragma once
// The X server's monitors, which the program offers as displays.
#include <cstdint>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace tcm {

struct X11Monitor {
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;   // pixels
  uint32_t height = 0;  // pixels
};

// The RandR monitors of the default screen in the server's order; the whole screen as one
// monitor when the server has no RandR. An error when no X display can be opened.
Result<std::vector<X11Monitor>> list_x11_monitors();

}  // namespace tcm
