/*
 * Blends a premultiplied ARGB pointer image over a BGRX picture, clipped to the picture's bounds.
 */
#include "platform/x11/cursor_overlay.hpp"

#include <algorithm>

namespace tcm {

void blend_cursor(uint8_t* bgrx, size_t bytes_per_row, uint32_t width, uint32_t height,
                  const CursorImage& cursor) {
  if (cursor.argb == nullptr) return;
  // Clipping example: with left = -5 and a 32-wide cursor, x runs over [0, 27) and reads source
  // columns 5 to 31.
  const int64_t x0 = std::max<int64_t>(cursor.left, 0);
  const int64_t y0 = std::max<int64_t>(cursor.top, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{cursor.left} + cursor.width, width);
  const int64_t y1 = std::min<int64_t>(int64_t{cursor.top} + cursor.height, height);
  for (int64_t y = y0; y < y1; ++y) {
    const uint32_t* src = cursor.argb + (y - cursor.top) * cursor.width;
    uint8_t* dst = bgrx + y * bytes_per_row;
    for (int64_t x = x0; x < x1; ++x) {
      const uint32_t p = src[x - cursor.left];
      const uint32_t a = p >> 24;
      if (a == 0) continue;
      uint8_t* d = dst + x * 4;
      // Premultiplied blend, rounded: out = src + dst*(255-a)/255. For a=128, src 100 and dst 200
      // this gives 100 + 100 = 200. The min caps sums above 255, and the fourth byte is left
      // untouched.
      const uint32_t keep = 255 - a;
      d[0] = static_cast<uint8_t>(std::min<uint32_t>(255, (p & 0xff) + (d[0] * keep + 127) / 255));
      d[1] = static_cast<uint8_t>(
          std::min<uint32_t>(255, ((p >> 8) & 0xff) + (d[1] * keep + 127) / 255));
      d[2] = static_cast<uint8_t>(
          std::min<uint32_t>(255, ((p >> 16) & 0xff) + (d[2] * keep + 127) / 255));
    }
  }
}

}  // namespace tcm
