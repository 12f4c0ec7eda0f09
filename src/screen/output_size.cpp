/*
 * Computes a stream's output size. The height is the source height, capped by the limit if one is
 * given. The width is scaled by the same ratio, and both are rounded to even values.
 */
#include "screen/output_size.hpp"

#include <algorithm>
#include <cmath>

namespace tcm {

namespace {

// Twice the nearest integer to v/2 (halves away from zero), at least 2.
uint32_t even_at_least_two(double v) {
  double r = std::round(v / 2.0) * 2.0;
  if (!(r >= 2.0)) return 2;
  if (r > 4294967294.0) return 4294967294u;
  return static_cast<uint32_t>(r);
}

}  // namespace

PictureSize output_size(uint32_t source_width, uint32_t source_height,
                        std::optional<uint32_t> height_limit) {
  uint32_t d = height_limit ? std::min(source_height, *height_limit) : source_height;
  PictureSize out;
  out.height = even_at_least_two(static_cast<double>(d));
  // Example: 1366x768 with limit 720 gives 1366*720/768 = 1280.625, which halves to 640.3, rounds
  // to 640 and doubles to a width of 1280; the height is 720.
  out.width = even_at_least_two(static_cast<double>(source_width) * static_cast<double>(d) /
                                static_cast<double>(std::max<uint32_t>(source_height, 1)));
  return out;
}

}  // namespace tcm
