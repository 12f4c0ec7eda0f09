#pragma once
// Draws the pointer into a grabbed picture: the server leaves it out of screen grabs.
#include <cstddef>
#include <cstdint>

namespace tcm {

struct CursorImage {
  const uint32_t* argb = nullptr;  // premultiplied, row after row
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t left = 0;  // top-left corner in the picture's coordinates
  int32_t top = 0;
};

// Blends `cursor` over the BGRX picture, clipped to the picture.
void blend_cursor(uint8_t* bgrx, size_t bytes_per_row, uint32_t width, uint32_t height,
                  const CursorImage& cursor);

}  // namespace tcm
