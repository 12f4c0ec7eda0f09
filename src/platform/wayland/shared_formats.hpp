#pragma once
// The 32-bit picture layouts a shared screen may come in, and their reordering into the
// B,G,R,x bytes the NV12 converter reads.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tcm {

// The formats offered to PipeWire (SPA video format ids), the converter's own first.
std::span<const uint32_t> shared_screen_formats();

// Whether `format`'s bytes must be reordered before conversion; false for B,G,R,x and B,G,R,A.
bool needs_reorder(uint32_t format);

// Reorders `height` rows of `width` pixels of `format` (rows `stride` bytes apart) into tight
// B,G,R,x rows in `out`. False for a format not offered.
bool reorder_to_bgrx(uint32_t format, const uint8_t* pixels, size_t stride, uint32_t width,
                     uint32_t height, std::vector<uint8_t>& out);

}  // namespace tcm
