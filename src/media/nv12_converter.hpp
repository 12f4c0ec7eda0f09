#pragma once
// Scales BGRX pictures and converts them to NV12, BT.709 video range, into tight blocks of its
// own that receivers may keep. libyuv scales (about three times faster than libswscale's
// bilinear); bgrx_to_nv12 converts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/pixel_buffer.hpp"
#include "util/result.hpp"

namespace tcm {

class Nv12Converter {
 public:
  static Result<Nv12Converter> create(uint32_t source_width, uint32_t source_height, uint32_t width,
                                      uint32_t height);
  Nv12Converter(Nv12Converter&& o) noexcept = default;
  Nv12Converter& operator=(Nv12Converter&& o) noexcept = default;
  Nv12Converter(const Nv12Converter&) = delete;

  // Converts one picture; the answer stays valid until the next call.
  const PixelBuffer& convert(const uint8_t* bgrx, size_t bytes_per_row);

 private:
  Nv12Converter() = default;
  // Points the planes at a block no one else holds, made when there is none.
  void take_free_block();
  // Tight blocks; one held only here may be written again.
  std::vector<std::shared_ptr<std::vector<uint8_t>>> blocks_;
  std::vector<uint8_t> scaled_;  // the BGRX picture at the output size, when scaling
  uint32_t source_width_ = 0;
  uint32_t source_height_ = 0;
  PixelBuffer out_;
};

}  // namespace tcm
