/*
 * Tests the screen capture path up to the latest-picture slot. output_size picks the encoded size
 * under an optional height limit. copy_nv12_picture checks a two-plane picture's geometry and
 * copies it into a tight buffer. on_video_frame puts good screen pictures in a LatestFrame and
 * ignores everything else. wait_first_frame waits up to a number of seconds for a picture.
 * Pictures are shared pointers to const vectors, so a reader keeps its picture after the slot is
 * replaced.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "screen/latest_frame.hpp"
#include "screen/output_size.hpp"
#include "screen/video_frame.hpp"

namespace tcm {
namespace {

TEST(OutputSize, FollowsTheSizeRule) {
  struct Case {
    uint32_t w, h;
    std::optional<uint32_t> limit;
    PictureSize want;
  };
  // Height is capped by the limit, and width follows the ratio and comes out even: 3024×1080/1964
  // ≈ 1662.9, expected as 1662. Unlimited odd sizes round up to even, and anything under 2 becomes
  // 2.
  const Case cases[] = {
      {3024, 1964, 1080, {1662, 1080}},
      {3024, 1964, std::nullopt, {3024, 1964}},
      {2560, 1440, 1440, {2560, 1440}},
      {2560, 1440, 1080, {1920, 1080}},
      {2560, 1440, 720, {1280, 720}},
      {1280, 800, 1080, {1280, 800}},  // never enlarged
      {1920, 1081, std::nullopt, {1920, 1082}},
      {1921, 1080, std::nullopt, {1922, 1080}},
      {1920, 1080, 180, {320, 180}},  // thumbnail stream
      {0, 0, std::nullopt, {2, 2}},
      {0, 0, 1080, {2, 2}},
      {1920, 0, std::nullopt, {2, 2}},
      {1, 1, std::nullopt, {2, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(output_size(c.w, c.h, c.limit), c.want)
        << c.w << "x" << c.h << " limit " << (c.limit ? std::to_string(*c.limit) : "none");
  }
}

// A two-plane picture whose every byte tells its plane, row and column.
struct PlanarFixture {
  // Luma bytes are r*16 + c and chroma bytes 200 + r*16 + c, wrapping at 256, so a misplaced copy
  // shows up as a wrong value. Padding bytes past w are filled as well.
  PlanarFixture(uint32_t w, uint32_t h, size_t stride) : w(w), h(h), stride(stride) {
    luma.resize(stride * h);
    chroma.resize(stride * (h / 2));
    for (size_t r = 0; r < h; ++r)
      for (size_t c = 0; c < stride; ++c) luma[r * stride + c] = static_cast<uint8_t>(r * 16 + c);
    for (size_t r = 0; r < h / 2; ++r)
      for (size_t c = 0; c < stride; ++c)
        chroma[r * stride + c] = static_cast<uint8_t>(200 + r * 16 + c);
    image.width = w;
    image.height = h;
    // Plane heights are in rows: h for luma and h/2 for chroma.
    image.planes = {PixelPlane{luma.data(), stride, h}, PixelPlane{chroma.data(), stride, h / 2}};
  }
  // Builds the expected tight copy of the top-left cw×ch corner: ch luma rows of cw bytes, then
  // ch/2 chroma rows of cw bytes.
  std::vector<uint8_t> tight(uint32_t cw, uint32_t ch) const {
    std::vector<uint8_t> out;
    for (size_t r = 0; r < ch; ++r)
      out.insert(out.end(), luma.begin() + r * stride, luma.begin() + r * stride + cw);
    for (size_t r = 0; r < ch / 2; ++r)
      out.insert(out.end(), chroma.begin() + r * stride, chroma.begin() + r * stride + cw);
    return out;
  }
  uint32_t w, h;
  size_t stride;
  std::vector<uint8_t> luma, chroma;
  PixelBuffer image;
};

TEST(FrameCopy, RemovesRowPaddingAndCropsLargerPictures) {
  PlanarFixture f(6, 4, 16);
  auto got = copy_nv12_picture(f.image, 6, 4);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, f.tight(6, 4));
  EXPECT_EQ(got->size(), 6u * 4 * 3 / 2);

  // Asking for 4x2 from a 6x4 picture takes the top-left corner rather than scaling.
  auto cropped = copy_nv12_picture(f.image, 4, 2);
  ASSERT_TRUE(cropped);
  EXPECT_EQ(*cropped, f.tight(4, 2));
}

TEST(FrameCopy, DropsPicturesThatFailACheck) {
  struct Case {
    const char* what;
    void (*spoil)(PixelBuffer&);
  };
  // Each case spoils one field of an otherwise valid 6x4 picture with stride 8. SIZE_MAX/2 makes
  // stride times rows too large for size_t.
  const Case cases[] = {
      {"rows shorter than the width", [](PixelBuffer& b) { b.planes[0].bytes_per_row = 5; }},
      {"short chroma rows", [](PixelBuffer& b) { b.planes[1].bytes_per_row = 4; }},
      {"one plane only", [](PixelBuffer& b) { b.planes.pop_back(); }},
      {"not planar", [](PixelBuffer& b) { b.planar = false; }},
      {"narrower than configured", [](PixelBuffer& b) { b.width = 5; }},
      {"lower than configured", [](PixelBuffer& b) { b.height = 3; }},
      {"plane with fewer rows", [](PixelBuffer& b) { b.planes[0].height = 3; }},
      {"chroma plane with fewer rows", [](PixelBuffer& b) { b.planes[1].height = 1; }},
      {"no chroma memory", [](PixelBuffer& b) { b.planes[1].base = nullptr; }},
      {"stride that overflows", [](PixelBuffer& b) { b.planes[0].bytes_per_row = SIZE_MAX / 2; }},
  };
  for (const Case& c : cases) {
    PlanarFixture f(6, 4, 8);
    c.spoil(f.image);
    EXPECT_FALSE(copy_nv12_picture(f.image, 6, 4)) << c.what;
  }
}

TEST(VideoHandler, PutsGoodPicturesInTheSlotAndKeepsThemOnBadOnes) {
  auto slot = std::make_shared<LatestFrame>();
  VideoHandlerContext ctx{slot, 6, 4};
  PlanarFixture good(6, 4, 8);

  // Calls marked as audio and null buffers both leave the slot empty.
  on_video_frame(ctx, &good.image, StreamOutput::audio);
  on_video_frame(ctx, nullptr, StreamOutput::screen);
  EXPECT_EQ(latest_picture(*slot), nullptr);

  on_video_frame(ctx, &good.image, StreamOutput::screen);
  Picture first = latest_picture(*slot);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, good.tight(6, 4));

  PlanarFixture bad(6, 4, 8);
  bad.image.planes[0].bytes_per_row = 4;
  on_video_frame(ctx, &bad.image, StreamOutput::screen);
  // A bad picture leaves the previous one in place rather than clearing the slot.
  EXPECT_EQ(latest_picture(*slot), first);

  // A reader keeps its picture after the writer replaced it.
  PlanarFixture other(6, 4, 6);
  // Stride 6 equals the width, so this picture has no row padding.
  on_video_frame(ctx, &other.image, StreamOutput::screen);
  EXPECT_NE(latest_picture(*slot), first);
  EXPECT_EQ(*first, good.tight(6, 4));
}

TEST(WaitFirstFrame, AnswersNoneAtOnceForZeroSecondsAndThePictureWhenItComes) {
  auto slot = std::make_shared<LatestFrame>();
  { *slot->lock() = std::make_shared<const std::vector<uint8_t>>(6, 1); }
  // Zero seconds answers null at once, even though the slot already holds a picture.
  EXPECT_EQ(wait_first_frame(slot, 0), nullptr);

  auto empty = std::make_shared<LatestFrame>();
  std::thread writer([empty] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    *empty->lock() = std::make_shared<const std::vector<uint8_t>>(6, 2);
  });
  // The writer fills the slot after 100 ms, well inside the 3 s wait.
  Picture p = wait_first_frame(empty, 3);
  writer.join();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ((*p)[0], 2);

  auto never = std::make_shared<LatestFrame>();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_first_frame(never, 1), nullptr);
  // With nothing ever written, the wait lasts the full second before answering null.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

}  // namespace
}  // namespace tcm
