#pragma once
// A delivered picture as the grabber hands it out: planes with their own row strides. The
// memory belongs to the grabber and is valid only during the delivery call.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tcm {

struct PixelPlane {
  const uint8_t* base = nullptr;
  size_t bytes_per_row = 0;
  size_t height = 0;  // rows
};

struct PixelBuffer {
  bool planar = true;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<PixelPlane> planes;
};

}  // namespace tcm
