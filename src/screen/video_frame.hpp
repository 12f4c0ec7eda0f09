#pragma once
// The screen output's handler: puts each delivered picture into the stream's slot as tight NV12,
// copied, or kept as it is when the sender offers its block for keeping.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "media/pixel_buffer.hpp"
#include "media/stream_output.hpp"
#include "screen/latest_frame.hpp"

namespace tcm {

struct VideoHandlerContext {
  std::shared_ptr<LatestFrame> latest;
  uint32_t width = 0;  // the stream's configured size
  uint32_t height = 0;
};

// The top-left width x height of `image` as tight NV12, or none when the buffer fails a check
// (too few planes, too small, rows shorter than the width, rows outside a plane).
std::optional<std::vector<uint8_t>> copy_nv12_picture(const PixelBuffer& image, uint32_t width,
                                                      uint32_t height);

// `image` may be null (a delivery without a picture); such deliveries and failed copies leave
// the slot as it was.
void on_video_frame(const VideoHandlerContext& context, const PixelBuffer* image,
                    StreamOutput output);

}  // namespace tcm
