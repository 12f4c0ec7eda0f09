#include "screen/video_frame.hpp"

#include <cstring>
#include <mutex>
#include <utility>

namespace tcm {

std::optional<std::vector<uint8_t>> copy_nv12_picture(const PixelBuffer& image, uint32_t width,
                                                      uint32_t height) {
  if (image.planes.size() < 2) return std::nullopt;
  if (image.width < width || image.height < height) return std::nullopt;
  const size_t w = width;
  std::vector<uint8_t> out;
  out.reserve(w * height * 3 / 2);
  auto copy_rows = [&](size_t p, size_t rows) -> bool {
    for (size_t r = 0; r < rows; ++r) {
      if (!image.planar || p >= image.planes.size()) return false;
      const PixelPlane& plane = image.planes[p];
      const size_t stride = plane.bytes_per_row;
      if (r >= plane.height || plane.base == nullptr || stride < w) return false;
      // (r+1)*stride must stay inside the plane, and must not wrap around.
      size_t end;
      size_t plane_bytes;
      if (__builtin_mul_overflow(r + 1, stride, &end) ||
          __builtin_mul_overflow(plane.height, stride, &plane_bytes) || end > plane_bytes)
        return false;
      const uint8_t* row = plane.base + r * stride;
      out.insert(out.end(), row, row + w);
    }
    return true;
  };
  if (!copy_rows(0, height) || !copy_rows(1, height / 2)) return std::nullopt;
  return out;
}

void on_video_frame(const VideoHandlerContext& context, const PixelBuffer* image,
                    StreamOutput output) {
  if (output != StreamOutput::screen || image == nullptr) return;
  auto bytes = copy_nv12_picture(*image, context.width, context.height);
  if (!bytes) return;
  auto picture = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
  Picture old;
  {
    std::lock_guard lk(context.latest->lock);
    old = std::exchange(context.latest->picture, std::move(picture));
  }
  // `old` is freed here, outside the lock, when this was its last holder.
}

}  // namespace tcm
