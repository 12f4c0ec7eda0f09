/*
 * Reads the newest picture of a stream and polls for the first one every 20 ms until a
 * steady-clock deadline.
 */
#include "screen/latest_frame.hpp"

#include <chrono>
#include <thread>

namespace tcm {

Picture latest_picture(LatestFrame& slot) { return *slot.lock(); }

Picture wait_first_frame(const std::shared_ptr<LatestFrame>& latest, uint32_t seconds) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::seconds(seconds);
  while (clock::now() < deadline) {
    // With seconds 0 the deadline is already reached, so none is returned without looking.
    if (Picture p = latest_picture(*latest)) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

}  // namespace tcm
