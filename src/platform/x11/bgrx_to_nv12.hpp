#pragma once
// Packed BGRX (full-range RGB, the fourth byte ignored) to tight NV12, BT.709 video range. Each
// Cb/Cr pair is the colour of the bottom-right pixel of its 2x2 block, as libswscale's point
// sampling gives it. Uses AVX2 when the processor has it.
#include <cstddef>
#include <cstdint>

namespace tcm {

// Converts the picture rows [first_row, end_row) of a width x height picture; first_row must be
// even. `luma` and `chroma` are the whole picture's planes, rows `width` bytes apart, width and
// height even.
void bgrx_to_nv12_rows(const uint8_t* bgrx, size_t bytes_per_row, uint32_t width,
                       uint32_t first_row, uint32_t end_row, uint8_t* luma, uint8_t* chroma);

}  // namespace tcm
