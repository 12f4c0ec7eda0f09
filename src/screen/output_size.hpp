#pragma once
#include <cstdint>
#include <optional>

namespace tcm {

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The size a stream delivers for a source of `source_width` x `source_height` pixels: never
// enlarged, both sides even and at least 2, aspect kept within one pixel pair.
PictureSize output_size(uint32_t source_width, uint32_t source_height,
                        std::optional<uint32_t> height_limit);

}  // namespace tcm
