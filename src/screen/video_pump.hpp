#pragma once
// Feeds ffmpeg's standard input with the newest picture at a constant frame rate, repeating
// pictures as the clock demands.
#include <atomic>
#include <cstdint>
#include <memory>

#include "screen/latest_frame.hpp"
#include "util/pump_start.hpp"
#include "util/unique_fd.hpp"

namespace tcm {

struct VideoPumpContext {
  UniqueFd stdin_fd;  // ffmpeg's standard input; closed when the pump ends
  std::shared_ptr<std::atomic<bool>> stop;
  // Shared with the audio pump. When not yet fixed, the pump writes the first picture, fixes it
  // once ffmpeg has read that picture, and counts from there.
  std::shared_ptr<PumpStart> start;
  std::shared_ptr<LatestFrame> latest;
  uint32_t fps = 30;
};

// The pump thread's body: runs until `stop` is set or a write fails.
void video_pump(VideoPumpContext context);

}  // namespace tcm
