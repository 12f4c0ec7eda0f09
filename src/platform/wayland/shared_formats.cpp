/*
 * Lists the raw 32-bit formats offered to PipeWire and rewrites any of them into BGRx byte order,
 * the layout the converter reads, using libyuv for the reordering.
 */
#include "platform/wayland/shared_formats.hpp"

#include <libyuv/convert_argb.h>
#include <spa/param/video/raw.h>

namespace tcm {

namespace {

// BGRx comes first and so is the offered default, the case that needs no reorder.
constexpr uint32_t kFormats[] = {
    SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA,
    SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR};

using Reorder = int (*)(const uint8_t*, int, uint8_t*, int, int, int);

// libyuv names a layout by its 32-bit word, so its "ARGB" is the bytes B,G,R,A.
Reorder reorder_of(uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_RGBx:
    // Example: RGBx is the bytes R,G,B,x, libyuv's ABGR; ABGRToARGB rewrites them as B,G,R,x.
    case SPA_VIDEO_FORMAT_RGBA: return libyuv::ABGRToARGB;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB: return libyuv::BGRAToARGB;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR: return libyuv::RGBAToARGB;
    default: return nullptr;
  }
}

}  // namespace

std::span<const uint32_t> shared_screen_formats() { return kFormats; }

bool needs_reorder(uint32_t format) { return reorder_of(format) != nullptr; }

bool reorder_to_bgrx(uint32_t format, const uint8_t* pixels, size_t stride, uint32_t width,
                     uint32_t height, std::vector<uint8_t>& out) {
  const size_t row = size_t{width} * 4;
  out.resize(row * height);
  // BGRx and BGRA only lose the row padding, copied row by row into a packed buffer.
  if (format == SPA_VIDEO_FORMAT_BGRx || format == SPA_VIDEO_FORMAT_BGRA) {
    for (uint32_t y = 0; y < height; ++y)
      std::copy(pixels + y * stride, pixels + y * stride + row, out.data() + y * row);
    return true;
  }
  Reorder reorder = reorder_of(format);
  if (!reorder) return false;
  reorder(pixels, static_cast<int>(stride), out.data(), static_cast<int>(row),
          static_cast<int>(width), static_cast<int>(height));
  return true;
}

}  // namespace tcm
