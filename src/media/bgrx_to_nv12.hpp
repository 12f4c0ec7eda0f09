#pragma once
// Packed BGRX (full-range RGB, the fourth byte ignored) to tight NV12, BT.709 video range. Each
// Cb/Cr pair is the colour of the bottom-right pixel of its 2x2 block, as libswscale's point
// sampling gives it. Uses AVX2 when the processor has it.
#include <cstddef>
#include <cstdint>

namespace tcm {

// Converts a width x height picture, both even, into planes whose rows are `width` bytes apart.
void bgrx_to_nv12(const uint8_t* bgrx, size_t bytes_per_row, uint32_t width, uint32_t height,
                  uint8_t* luma, uint8_t* chroma);

}  // namespace tcm
