#pragma once
// Feeds ffmpeg's standard input with the newest picture at a constant frame rate, repeating
// pictures as the clock demands.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "screen/latest_frame.hpp"
#include "util/unique_fd.hpp"

namespace tcm {

struct VideoPumpContext {
  UniqueFd stdin_fd;  // ffmpeg's standard input; closed when the pump ends
  std::shared_ptr<std::atomic<bool>> stop;
  std::chrono::steady_clock::time_point pump_start;  // shared with the audio pump
  std::shared_ptr<LatestFrame> latest;
  uint32_t fps = 30;
};

// The pump thread's body: runs until `stop` is set or a write fails.
void video_pump(VideoPumpContext context);

}  // namespace tcm
