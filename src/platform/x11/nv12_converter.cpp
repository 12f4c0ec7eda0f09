#include "platform/x11/nv12_converter.hpp"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <libyuv/scale_argb.h>

#include <atomic>
#include <utility>

namespace tcm {

namespace {
constexpr size_t kRowAlign = 64;
constexpr size_t kMaxBlocks = 4;
}

Result<Nv12Converter> Nv12Converter::create(uint32_t source_width, uint32_t source_height,
                                            uint32_t width, uint32_t height) {
  Nv12Converter c;
  // Chroma is read at full width and point-sampled, like it already is vertically: each Cb/Cr
  // is the exact value of one source pixel, and the conversion takes a quarter less time than
  // averaging pixel pairs. The fourth byte of a pixel is padding, so it is not read as alpha.
  c.sws_ = sws_getContext(static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_BGR0,
                          static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_NV12,
                          SWS_POINT | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  if (c.sws_ == nullptr) return make_error("cannot set up the picture converter");
  // Screens are full-range RGB; encoders and players expect BT.709 video range for HD.
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(c.sws_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  const size_t stride = (width + kRowAlign - 1) / kRowAlign * kRowAlign;
  // libswscale writes whole vector registers, past the width; with padded rows that spill stays
  // in the padding, with tight rows it would reach the next plane.
  if (stride != width) {
    c.luma_ = static_cast<uint8_t*>(av_malloc(stride * height));
    c.chroma_ = static_cast<uint8_t*>(av_malloc(stride * (height / 2)));
    if (c.luma_ == nullptr || c.chroma_ == nullptr) return make_error("out of memory");
  }
  if (source_width != width || source_height != height) {
    c.scaled_ = static_cast<uint8_t*>(av_malloc(size_t{width} * height * 4));
    if (c.scaled_ == nullptr) return make_error("out of memory");
  }
  c.source_width_ = source_width;
  c.source_height_ = source_height;
  c.out_.planar = true;
  c.out_.width = width;
  c.out_.height = height;
  c.out_.planes = {PixelPlane{c.luma_, stride, height}, PixelPlane{c.chroma_, stride, height / 2}};
  return c;
}

Nv12Converter::Nv12Converter(Nv12Converter&& o) noexcept { *this = std::move(o); }

Nv12Converter& Nv12Converter::operator=(Nv12Converter&& o) noexcept {
  if (this != &o) {
    release();
    sws_ = std::exchange(o.sws_, nullptr);
    luma_ = std::exchange(o.luma_, nullptr);
    chroma_ = std::exchange(o.chroma_, nullptr);
    blocks_ = std::move(o.blocks_);
    scaled_ = std::exchange(o.scaled_, nullptr);
    source_width_ = o.source_width_;
    source_height_ = o.source_height_;
    out_ = std::move(o.out_);
  }
  return *this;
}

Nv12Converter::~Nv12Converter() { release(); }

void Nv12Converter::release() {
  if (sws_) sws_freeContext(sws_);
  av_free(luma_);
  av_free(chroma_);
  av_free(scaled_);
  sws_ = nullptr;
  luma_ = chroma_ = scaled_ = nullptr;
}

void Nv12Converter::take_free_block() {
  out_.keepable.reset();
  std::shared_ptr<std::vector<uint8_t>> block;
  for (auto& b : blocks_) {
    if (b.use_count() == 1) {
      // Pairs with the release of the last other holder: its reads end before these writes.
      std::atomic_thread_fence(std::memory_order_acquire);
      block = b;
      break;
    }
  }
  if (!block) {
    // Readers keep at most a couple of pictures each; blocks still held elsewhere are let go
    // rather than piling up here.
    if (blocks_.size() >= kMaxBlocks)
      std::erase_if(blocks_, [](const auto& b) { return b.use_count() > 1; });
    const size_t luma_bytes = size_t{out_.width} * out_.height;
    block = std::make_shared<std::vector<uint8_t>>(luma_bytes + luma_bytes / 2);
    blocks_.push_back(block);
  }
  out_.planes[0].base = block->data();
  out_.planes[1].base = block->data() + size_t{out_.width} * out_.height;
  out_.keepable = std::move(block);
}

const PixelBuffer& Nv12Converter::convert(const uint8_t* bgrx, size_t bytes_per_row) {
  if (scaled_) {
    const int stride = static_cast<int>(out_.width * 4);
    // Box filtering averages every source pixel, so small text stays legible when shrunk.
    libyuv::ARGBScale(bgrx, static_cast<int>(bytes_per_row), static_cast<int>(source_width_),
                      static_cast<int>(source_height_), scaled_, stride,
                      static_cast<int>(out_.width), static_cast<int>(out_.height),
                      libyuv::kFilterBox);
    bgrx = scaled_;
    bytes_per_row = static_cast<size_t>(stride);
  }
  const uint8_t* src[4] = {bgrx, nullptr, nullptr, nullptr};
  const int src_stride[4] = {static_cast<int>(bytes_per_row), 0, 0, 0};
  if (luma_ == nullptr) take_free_block();
  uint8_t* dst[4] = {const_cast<uint8_t*>(out_.planes[0].base),
                     const_cast<uint8_t*>(out_.planes[1].base), nullptr, nullptr};
  const int dst_stride[4] = {static_cast<int>(out_.planes[0].bytes_per_row),
                             static_cast<int>(out_.planes[1].bytes_per_row), 0, 0};
  sws_scale(sws_, src, src_stride, 0, static_cast<int>(out_.height), dst, dst_stride);
  return out_;
}

}  // namespace tcm
