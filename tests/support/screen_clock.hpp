#pragma once
// A clock painted on the X screen: the wall-clock milliseconds as a row of black and white
// squares, repainted every few milliseconds, so a captured picture tells when it was taken.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace tcm::test {

class ScreenClock {
 public:
  static constexpr int kBits = 24;
  static constexpr int kSquare = 48;
  static constexpr int kMargin = 24;

  // Paints at (x, y) of the root window of $DISPLAY.
  ScreenClock(int x, int y);
  ~ScreenClock();

  // Wall-clock milliseconds modulo 2^24, the value the squares show.
  static uint32_t now_value();
  // Reads the squares from a luma picture of a monitor whose top-left is the clock's origin,
  // scaled from `source_width` pixels to the picture's `width`.
  static uint32_t read(const std::vector<uint8_t>& luma, int width, int source_width);
  // a - b modulo 2^24 as signed milliseconds (negative when `later` is in fact earlier).
  static int64_t age_ms(uint32_t later, uint32_t earlier);

 private:
  void paint_loop(int x, int y);
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  std::thread thread_;
};

}  // namespace tcm::test
