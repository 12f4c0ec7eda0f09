/*
 * Checks that shared_screen_formats offers eight 32-bit pixel layouts with BGRx first. For each
 * layout, reorder_to_bgrx must turn padded rows into tightly packed BGRx pixels, and needs_reorder
 * must be false only where blue already comes first.
 */
#include <gtest/gtest.h>
#include <spa/param/video/raw.h>

#include "platform/wayland/shared_formats.hpp"

namespace tcm {
namespace {

// One pixel R=0x11 G=0x22 B=0x33 A=0x44 in each layout, as its bytes in memory.
struct Layout {
  uint32_t format;
  std::array<uint8_t, 4> bytes;
};

TEST(SharedFormats, EveryOfferedLayoutBecomesBgrx) {
  const Layout layouts[] = {
      {SPA_VIDEO_FORMAT_BGRx, {0x33, 0x22, 0x11, 0x44}},
      {SPA_VIDEO_FORMAT_BGRA, {0x33, 0x22, 0x11, 0x44}},
      {SPA_VIDEO_FORMAT_RGBx, {0x11, 0x22, 0x33, 0x44}},
      {SPA_VIDEO_FORMAT_RGBA, {0x11, 0x22, 0x33, 0x44}},
      {SPA_VIDEO_FORMAT_xRGB, {0x44, 0x11, 0x22, 0x33}},
      {SPA_VIDEO_FORMAT_ARGB, {0x44, 0x11, 0x22, 0x33}},
      {SPA_VIDEO_FORMAT_xBGR, {0x44, 0x33, 0x22, 0x11}},
      {SPA_VIDEO_FORMAT_ABGR, {0x44, 0x33, 0x22, 0x11}},
  };
  // The table must cover every offered format, no more and no fewer.
  ASSERT_EQ(shared_screen_formats().size(), std::size(layouts));
  EXPECT_EQ(shared_screen_formats()[0], static_cast<uint32_t>(SPA_VIDEO_FORMAT_BGRx));
  for (const auto& l : layouts) {
    // 3 x 2 pixels in rows of 16 bytes: the padding must not reach the output.
    std::vector<uint8_t> in(16 * 2, 0xEE);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        std::copy(l.bytes.begin(), l.bytes.end(), in.begin() + y * 16 + x * 4);
    std::vector<uint8_t> out;
    ASSERT_TRUE(reorder_to_bgrx(l.format, in.data(), 16, 3, 2, out)) << l.format;
    // 3 × 2 pixels × 4 bytes = 24, so the padding must be left out.
    ASSERT_EQ(out.size(), 3u * 2 * 4);
    for (size_t p = 0; p < 6; ++p) {
      // Only the three colour bytes are checked; the fourth output byte may hold anything.
      EXPECT_EQ(out[p * 4 + 0], 0x33) << l.format;
      EXPECT_EQ(out[p * 4 + 1], 0x22) << l.format;
      EXPECT_EQ(out[p * 4 + 2], 0x11) << l.format;
    }
    // Only BGRx and BGRA start with blue (0x33), so only they need no reordering.
    EXPECT_EQ(needs_reorder(l.format), l.bytes[0] != 0x33) << l.format;
  }
  std::vector<uint8_t> out;
  const uint8_t one[4] = {};
  // NV12 is not a 32-bit layout, so the call fails.
  EXPECT_FALSE(reorder_to_bgrx(SPA_VIDEO_FORMAT_NV12, one, 4, 1, 1, out));
}

}  // namespace
}  // namespace tcm
