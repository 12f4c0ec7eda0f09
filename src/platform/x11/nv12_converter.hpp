#pragma once
// Scales BGRX pictures and converts them to NV12, BT.709 video range, into buffers of its own.
// When rows need no padding it converts into tight blocks that receivers may keep.
// libyuv scales (about three times faster than libswscale's bilinear); libswscale converts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/x11/pixel_buffer.hpp"
#include "util/result.hpp"

struct SwsContext;

namespace tcm {

class Nv12Converter {
 public:
  static Result<Nv12Converter> create(uint32_t source_width, uint32_t source_height,
                                      uint32_t width, uint32_t height);
  Nv12Converter(Nv12Converter&& o) noexcept;
  Nv12Converter& operator=(Nv12Converter&& o) noexcept;
  Nv12Converter(const Nv12Converter&) = delete;
  ~Nv12Converter();

  // Converts one picture; the answer stays valid until the next call.
  const PixelBuffer& convert(const uint8_t* bgrx, size_t bytes_per_row);

 private:
  Nv12Converter() = default;
  void release();
  // Points the planes at a block no one else holds, made when there is none.
  void take_free_block();
  SwsContext* sws_ = nullptr;
  uint8_t* luma_ = nullptr;  // padded planes, when the rows need padding
  uint8_t* chroma_ = nullptr;
  // Tight blocks; one held only here may be written again.
  std::vector<std::shared_ptr<std::vector<uint8_t>>> blocks_;
  uint8_t* scaled_ = nullptr;  // the BGRX picture at the output size, when scaling
  uint32_t source_width_ = 0;
  uint32_t source_height_ = 0;
  PixelBuffer out_;
};

}  // namespace tcm
