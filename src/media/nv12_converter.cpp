#include "media/nv12_converter.hpp"

#include <libyuv/scale_argb.h>

#include <atomic>
#include <utility>

#include "media/bgrx_to_nv12.hpp"

namespace tcm {

namespace {
constexpr size_t kMaxBlocks = 4;
}

Result<Nv12Converter> Nv12Converter::create(uint32_t source_width, uint32_t source_height,
                                            uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width % 2 || height % 2)
    return make_error(ErrorKind::invalid_input, "the picture size must be even");
  Nv12Converter c;
  if (source_width != width || source_height != height)
    c.scaled_.resize(size_t{width} * height * 4);
  c.source_width_ = source_width;
  c.source_height_ = source_height;
  c.out_.planar = true;
  c.out_.width = width;
  c.out_.height = height;
  c.out_.planes = {PixelPlane{nullptr, width, height}, PixelPlane{nullptr, width, height / 2}};
  return c;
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
  if (!scaled_.empty()) {
    const int stride = static_cast<int>(out_.width * 4);
    // Box filtering averages every source pixel, so small text stays legible when shrunk.
    libyuv::ARGBScale(bgrx, static_cast<int>(bytes_per_row), static_cast<int>(source_width_),
                      static_cast<int>(source_height_), scaled_.data(), stride,
                      static_cast<int>(out_.width), static_cast<int>(out_.height),
                      libyuv::kFilterBox);
    bgrx = scaled_.data();
    bytes_per_row = static_cast<size_t>(stride);
  }
  take_free_block();
  bgrx_to_nv12(bgrx, bytes_per_row, out_.width, out_.height,
               const_cast<uint8_t*>(out_.planes[0].base),
               const_cast<uint8_t*>(out_.planes[1].base));
  return out_;
}

}  // namespace tcm
