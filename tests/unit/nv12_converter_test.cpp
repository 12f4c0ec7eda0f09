#include <gtest/gtest.h>

#include <vector>

#include "platform/x11/nv12_converter.hpp"
#include "screen/video_frame.hpp"

namespace tcm {
namespace {

std::vector<uint8_t> solid_bgrx(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
  }
  return px;
}

// Every luma byte is `y` and every chroma pair is `cb`,`cr`, each within 1.
void expect_solid(const std::vector<uint8_t>& p, uint32_t w, uint32_t h, int y, int cb, int cr,
                  const char* what) {
  ASSERT_EQ(p.size(), size_t{w} * h * 3 / 2) << what;
  const size_t luma = size_t{w} * h;
  for (size_t i = 0; i < luma; ++i) ASSERT_NEAR(p[i], y, 1) << what << " luma " << i;
  for (size_t i = luma; i < p.size(); i += 2) {
    ASSERT_NEAR(p[i], cb, 1) << what << " cb " << i;
    ASSERT_NEAR(p[i + 1], cr, 1) << what << " cr " << i;
  }
}

// Tight widths hand their block to the slot, padded ones are copied; either way a picture in
// the slot or kept by a reader never changes when the next ones are converted.
TEST(Nv12Converter, KeptPicturesStayAsTheyWereWhileLaterOnesAreConverted) {
  struct Case {
    uint32_t source_w, source_h, w, h;
  };
  const Case cases[] = {{64, 4, 64, 4}, {66, 4, 66, 4}, {256, 8, 128, 4}, {200, 8, 100, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source_w << "x" << c.source_h << " to " << c.w << "x"
                                    << c.h);
    auto conv = Nv12Converter::create(c.source_w, c.source_h, c.w, c.h);
    ASSERT_TRUE(conv) << conv.error();
    VideoHandlerContext ctx{std::make_shared<LatestFrame>(), c.w, c.h};
    const auto red = solid_bgrx(c.source_w, c.source_h, 0, 0, 255);
    const auto blue = solid_bgrx(c.source_w, c.source_h, 255, 0, 0);

    on_video_frame(ctx, &conv->convert(red.data(), size_t{c.source_w} * 4), StreamOutput::screen);
    Picture kept = latest_picture(*ctx.latest);
    ASSERT_NE(kept, nullptr);
    for (int i = 0; i < 6; ++i)
      on_video_frame(ctx, &conv->convert(blue.data(), size_t{c.source_w} * 4),
                     StreamOutput::screen);
    Picture latest = latest_picture(*ctx.latest);
    ASSERT_NE(latest, kept);
    // BT.709 video range.
    expect_solid(*kept, c.w, c.h, 63, 102, 240, "kept red");
    expect_solid(*latest, c.w, c.h, 32, 240, 118, "latest blue");
  }
}

}  // namespace
}  // namespace tcm
