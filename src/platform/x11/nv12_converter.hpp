#pragma once
// Scales BGRX pictures and converts them to NV12, BT.709 video range, into buffers of its own.
// libyuv scales (about three times faster than libswscale's bilinear); libswscale converts.
#include <cstddef>
#include <cstdint>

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
  SwsContext* sws_ = nullptr;
  uint8_t* luma_ = nullptr;
  uint8_t* chroma_ = nullptr;
  uint8_t* scaled_ = nullptr;  // the BGRX picture at the output size, when scaling
  uint32_t source_width_ = 0;
  uint32_t source_height_ = 0;
  PixelBuffer out_;
};

}  // namespace tcm
