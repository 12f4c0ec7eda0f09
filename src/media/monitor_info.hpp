#pragma once
// One monitor as the X server and the window shell both describe it.
#include <cstdint>
#include <string>

namespace tcm {

struct MonitorInfo {
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;   // physical pixels
  uint32_t height = 0;  // physical pixels
};

}  // namespace tcm
