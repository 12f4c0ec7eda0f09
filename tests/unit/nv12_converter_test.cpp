/*
 * Tests Nv12Converter, which turns BGRX screen pictures into BT.709 video-range NV12, scaling
 * first when the output size differs. The output is a tight buffer: width times height luma bytes,
 * then height/2 rows of interleaved Cb,Cr pairs. One test hands converted pictures to a
 * LatestFrame slot and checks that earlier pictures survive later conversions. Another compares
 * every sample against libswscale on a synthetic test card, with libyuv box scaling applied for
 * resized cases. The last checks that odd or zero output sizes are refused.
 */
#include <gtest/gtest.h>
#include <libyuv/scale_argb.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <cstdlib>
#include <vector>

#include "media/nv12_converter.hpp"
#include "screen/video_frame.hpp"

namespace tcm {
namespace {

// The fourth byte of each pixel is left at zero.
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
  // The NV12 size is w*h luma bytes plus w*h/2 chroma bytes; for example, 64x4 gives 256 + 128 =
  // 384.
  ASSERT_EQ(p.size(), size_t{w} * h * 3 / 2) << what;
  const size_t luma = size_t{w} * h;
  for (size_t i = 0; i < luma; ++i) ASSERT_NEAR(p[i], y, 1) << what << " luma " << i;
  // Chroma bytes alternate Cb then Cr, so the loop steps by two.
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
    SCOPED_TRACE(testing::Message()
                 << c.source_w << "x" << c.source_h << " to " << c.w << "x" << c.h);
    auto conv = Nv12Converter::create(c.source_w, c.source_h, c.w, c.h);
    ASSERT_TRUE(conv) << conv.error();
    VideoHandlerContext ctx{std::make_shared<LatestFrame>(), c.w, c.h};
    const auto red = solid_bgrx(c.source_w, c.source_h, 0, 0, 255);
    const auto blue = solid_bgrx(c.source_w, c.source_h, 255, 0, 0);

    on_video_frame(ctx, &conv->convert(red.data(), size_t{c.source_w} * 4), StreamOutput::screen);
    Picture kept = latest_picture(*ctx.latest);
    ASSERT_NE(kept, nullptr);
    // Six more conversions run through the same converter; if the kept picture shared memory with
    // them, it would now read as blue.
    for (int i = 0; i < 6; ++i)
      on_video_frame(ctx, &conv->convert(blue.data(), size_t{c.source_w} * 4),
                     StreamOutput::screen);
    Picture latest = latest_picture(*ctx.latest);
    // The slot must now hold a different picture object from the one kept.
    ASSERT_NE(latest, kept);
    // BT.709 video range.
    expect_solid(*kept, c.w, c.h, 63, 102, 240, "kept red");
    expect_solid(*latest, c.w, c.h, 32, 240, 118, "latest blue");
  }
}

// A test card: blocks of full-range and video-range colours, grey ramps, one-pixel chroma
// checkers (where which pixel of a 2x2 block gives the chroma shows) and noise.
std::vector<uint8_t> test_card(uint32_t w, uint32_t h) {
  using Rgb = std::array<uint8_t, 3>;
  // Primaries, secondaries, white and black at full range (0 and 255).
  static const Rgb full[] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {0, 255, 255},
                             {255, 0, 255}, {255, 255, 0}, {255, 255, 255}, {0, 0, 0}};
  // The same colours at video-range levels 16 and 235, plus one mixed colour.
  static const Rgb limited[] = {{235, 16, 16},   {16, 235, 16},  {16, 16, 235},
                                {16, 235, 235},  {235, 16, 235}, {235, 235, 16},
                                {235, 235, 235}, {16, 16, 16},   {128, 64, 200}};
  // Four colours that differ in chroma, placed by pixel parity.
  static const Rgb checker[] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 255}};
  std::vector<uint8_t> px(size_t{w} * h * 4);
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      Rgb c;
      // Colour blocks are 8 pixels wide and 4 high; the kind of pattern changes every 24 columns
      // and 6 rows, cycling through five kinds.
      const uint32_t block = x / 8 + y / 4;
      switch ((x / 24 + y / 6) % 5) {
        case 0: c = full[block % 8]; break;
        case 1: c = limited[block % 9]; break;
        case 2: {
          // A grey ramp that rises one step per column and three per row, wrapping at 256.
          const auto g = static_cast<uint8_t>((x + 3 * y) % 256);
          c = {g, g, g};
          break;
        }
        // The four pixels of each 2x2 block take all four checker colours, so any change in which
        // pixel chroma is sampled from changes the result.
        case 3: c = checker[(x % 2) + 2 * (y % 2)]; break;
        default:
          // A linear congruential generator with a fixed seed makes the noise identical on every
          // run; its top three bytes become R, G and B.
          noise = noise * 1664525u + 1013904223u;
          c = {static_cast<uint8_t>(noise >> 24), static_cast<uint8_t>(noise >> 16),
               static_cast<uint8_t>(noise >> 8)};
      }
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      // Pixels are stored in memory as B, G, R, then a padding byte.
      p[0] = c[2];
      p[1] = c[1];
      p[2] = c[0];
      p[3] = static_cast<uint8_t>(x * 7);  // padding, never read as alpha
    }
  return px;
}

// libswscale's BT.709 video-range NV12 of a BGRX picture, chroma point-sampled from full-width
// input: the conversion the program used before its own converter.
std::vector<uint8_t> swscale_nv12(const std::vector<uint8_t>& bgrx, uint32_t w, uint32_t h) {
  SwsContext* sws = sws_getContext(static_cast<int>(w), static_cast<int>(h), AV_PIX_FMT_BGR0,
                                   static_cast<int>(w), static_cast<int>(h), AV_PIX_FMT_NV12,
                                   SWS_POINT | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  EXPECT_NE(sws, nullptr);
  if (sws == nullptr) return {};
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // The input range flag is 1 (full range) and the output flag is 0 (video range); brightness is
  // 0, and contrast and saturation are 1.0 in 16.16 fixed point.
  sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  // Padded rows: libswscale writes whole vector registers past the width.
  const size_t stride = (w + 63) / 64 * 64;
  std::vector<uint8_t> luma(stride * h), chroma(stride * (h / 2));
  const uint8_t* src[4] = {bgrx.data(), nullptr, nullptr, nullptr};
  const int src_stride[4] = {static_cast<int>(w * 4), 0, 0, 0};
  uint8_t* dst[4] = {luma.data(), chroma.data(), nullptr, nullptr};
  const int dst_stride[4] = {static_cast<int>(stride), static_cast<int>(stride), 0, 0};
  sws_scale(sws, src, src_stride, 0, static_cast<int>(h), dst, dst_stride);
  sws_freeContext(sws);
  std::vector<uint8_t> out;
  // Keeps only the first w bytes of each padded row, giving the same tight layout the converter
  // produces.
  for (uint32_t r = 0; r < h; ++r) out.insert(out.end(), &luma[r * stride], &luma[r * stride + w]);
  for (uint32_t r = 0; r < h / 2; ++r)
    out.insert(out.end(), &chroma[r * stride], &chroma[r * stride + w]);
  return out;
}

// Every sample of the converter's picture within 1 of libswscale's, scaled pictures included
// (scaled by libyuv first, as the converter does).
TEST(Nv12Converter, MatchesLibswscaleWithinOneOnATestCard) {
  struct Case {
    uint32_t source_w, source_h, w, h;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1080}, {2, 2, 2, 2},
      {34, 6, 34, 6},           {322, 182, 322, 182},
      {1922, 1082, 1922, 1082}, {1920, 1080, 1280, 720},
      {2560, 1440, 2560, 1440}, {2560, 1440, 1920, 1080},
      {1920, 1081, 1920, 1082},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.source_w << "x" << c.source_h << " to " << c.w << "x" << c.h);
    const auto card = test_card(c.source_w, c.source_h);
    std::vector<uint8_t> scaled = card;
    // For resized cases, libyuv box-scales the card first, so libswscale converts the same resized
    // picture the converter works from.
    if (c.source_w != c.w || c.source_h != c.h) {
      scaled.assign(size_t{c.w} * c.h * 4, 0);
      libyuv::ARGBScale(card.data(), static_cast<int>(c.source_w * 4), static_cast<int>(c.source_w),
                        static_cast<int>(c.source_h), scaled.data(), static_cast<int>(c.w * 4),
                        static_cast<int>(c.w), static_cast<int>(c.h), libyuv::kFilterBox);
    }
    const auto want = swscale_nv12(scaled, c.w, c.h);
    auto conv = Nv12Converter::create(c.source_w, c.source_h, c.w, c.h);
    ASSERT_TRUE(conv) << conv.error();
    // The unscaled card goes in, and the converter does its own scaling.
    const PixelBuffer& out = conv->convert(card.data(), size_t{c.source_w} * 4);
    // The comparison reads the picture through keepable, so keepable must be set.
    ASSERT_TRUE(out.keepable);
    const std::vector<uint8_t>& got = *out.keepable;
    ASSERT_EQ(got.size(), want.size());
    const size_t luma = size_t{c.w} * c.h;
    size_t off = 0;
    // Every sample off by more than 1 is counted, but only the first five are reported, so a
    // wholly wrong picture does not flood the log.
    for (size_t i = 0; i < got.size(); ++i)
      if (std::abs(int{got[i]} - int{want[i]}) > 1 && off++ < 5) {
        // The index within its plane gives the row and column; in the chroma plane, an even column
        // is Cb and an odd one is Cr. For example, chroma index 5 at width 4 is row 1, column 1,
        // Cr.
        const size_t row = (i < luma ? i : i - luma) / c.w, col = (i < luma ? i : i - luma) % c.w;
        ADD_FAILURE() << (i < luma  ? "luma"
                          : col % 2 ? "cr"
                                    : "cb")
                      << " row " << row << " column " << col << ": " << int{got[i]}
                      << ", libswscale " << int{want[i]};
      }
    EXPECT_EQ(off, 0u) << "samples off by more than 1";
  }
}

TEST(Nv12Converter, RefusesOddSizes) {
  // NV12 chroma covers 2x2 blocks, so an odd width or height is refused, and so is a zero size.
  EXPECT_FALSE(Nv12Converter::create(64, 4, 63, 4));
  EXPECT_FALSE(Nv12Converter::create(64, 4, 64, 3));
  EXPECT_FALSE(Nv12Converter::create(64, 4, 0, 0));
}

}  // namespace
}  // namespace tcm
