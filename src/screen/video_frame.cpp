#include "screen/video_frame.hpp"

#include <cstring>
#include <mutex>
#include <utility>

namespace tcm {

namespace {

// Runs every check of a copy, and copies the rows into `out` when it is given.
bool visit_nv12_rows(const PixelBuffer& image, uint32_t width, uint32_t height,
                     std::vector<uint8_t>* out) {
  if (image.planes.size() < 2) return false;
  if (image.width < width || image.height < height) return false;
  const size_t w = width;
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
      if (out) out->insert(out->end(), row, row + w);
    }
    return true;
  };
  return copy_rows(0, height) && copy_rows(1, height / 2);
}

// Whether the picture's planes are exactly its keepable block, tight at width x height.
bool is_keepable_as_is(const PixelBuffer& image, uint32_t width, uint32_t height) {
  const auto& block = image.keepable;
  if (!block || image.width != width || image.height != height || image.planes.size() != 2)
    return false;
  const size_t luma_bytes = size_t{width} * height;
  return block->size() == luma_bytes + luma_bytes / 2 && image.planes[0].base == block->data() &&
         image.planes[0].bytes_per_row == width &&
         image.planes[1].base == block->data() + luma_bytes &&
         image.planes[1].bytes_per_row == width;
}

}  // namespace

std::optional<std::vector<uint8_t>> copy_nv12_picture(const PixelBuffer& image, uint32_t width,
                                                      uint32_t height) {
  std::vector<uint8_t> out;
  out.reserve(size_t{width} * height * 3 / 2);
  if (!visit_nv12_rows(image, width, height, &out)) return std::nullopt;
  return out;
}

void on_video_frame(const VideoHandlerContext& context, const PixelBuffer* image,
                    StreamOutput output) {
  if (output != StreamOutput::screen || image == nullptr) return;
  Picture picture;
  if (is_keepable_as_is(*image, context.width, context.height)) {
    // The same checks as a copy, then the block itself goes into the slot.
    if (!visit_nv12_rows(*image, context.width, context.height, nullptr)) return;
    picture = image->keepable;
  } else {
    auto bytes = copy_nv12_picture(*image, context.width, context.height);
    if (!bytes) return;
    picture = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
  }
  Picture old;
  {
    auto latest = context.latest->lock();
    old = std::exchange(*latest, std::move(picture));
  }
  // `old` is freed here, outside the lock, when this was its last holder.
}

}  // namespace tcm
