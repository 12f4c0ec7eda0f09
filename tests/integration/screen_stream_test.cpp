/*
 * Integration tests for screen capture against a test X server. Each test paints known colours and
 * a pointer position, starts a stream on a chosen display, and checks the picture size, the
 * colours and the cursor in the delivered pictures. Pictures are read as a full-size luma plane
 * followed by interleaved Cb/Cr samples, one pair per 2×2 block, and compared with BT.709
 * video-range colours within ±2. stop_screen_stream consumes the stream, so anything needed
 * afterwards is copied first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/x11/x11_monitors.hpp"
#include "screen/screen_stream.hpp"
#include "support/painter.hpp"
#include "support/scoped_env.hpp"
#include "support/servers.hpp"

namespace tcm::test {
namespace {

using namespace std::chrono_literals;

struct Yuv {
  int y, cb, cr;
};

// Luma is at y*w+x. The chroma pair lies after the w*h luma bytes, at row y/2 and column pair x/2.
// For example, 1920×1080 at (100, 100) gives 2073600 + 50*1920 + 100 = 2169700.
Yuv pixel_at(const std::vector<uint8_t>& p, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
  size_t c = size_t{w} * h + (y / 2) * w + (x / 2) * 2;
  return {p[size_t{y} * w + x], p[c], p[c + 1]};
}

void expect_colour(const Yuv& got, const Yuv& want, const char* what) {
  EXPECT_NEAR(got.y, want.y, 2) << what;
  EXPECT_NEAR(got.cb, want.cb, 2) << what;
  EXPECT_NEAR(got.cr, want.cr, 2) << what;
}

// BT.709 video range.
constexpr Yuv kRed{63, 102, 240};
constexpr Yuv kBlue{32, 240, 118};
constexpr Yuv kGreen{173, 42, 26};

// A picture taken after everything drawn so far is on screen.
Picture fresh_picture(const ScreenStream& s) {
  Picture first = wait_first_frame(s.latest, 4);
  if (!first) return nullptr;
  // Polls every 10 ms, up to 100 times (about a second), until the slot holds a different picture
  // than the first one. That way the returned frame was taken after the painting; if none comes,
  // the result is null.
  for (int i = 0; i < 100; ++i) {
    Picture p = latest_picture(*s.latest);
    if (p != first) return p;
    std::this_thread::sleep_for(10ms);
  }
  return nullptr;
}

TEST(ScreenStream, ListsTheMonitorsInTheServersOrder) {
  XServer x;
  // Display indices follow the server's monitor order: 0 is MonL and 1 is MonR, which starts to
  // its right at x 1920.
  EXPECT_EQ(list_displays(), (std::vector<uint32_t>{0, 1}));
  auto monitors = list_x11_monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 2u);
  EXPECT_EQ((*monitors)[0].name, "MonL");
  EXPECT_EQ((*monitors)[1].name, "MonR");
  EXPECT_EQ((*monitors)[1].x, 1920);
  EXPECT_EQ((*monitors)[1].width, 1920u);
  EXPECT_EQ((*monitors)[1].height, 1080u);
}

TEST(ScreenStream, AScreenWithoutExtraMonitorsIsOneDisplay) {
  XServer x(false);
  EXPECT_EQ(list_displays(), (std::vector<uint32_t>{0}));
  // Without extra monitors, the whole 3840×1080 screen is display 0.
  auto s = start_screen_stream(0, std::nullopt, 10, false, false);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->width, 3840u);
  EXPECT_EQ(s->height, 1080u);
  stop_screen_stream(std::move(*s));
}

// The start names the display it could not open; there is no permission to send the user after.
TEST(ScreenStream, WithoutADisplayListsNothingAndStartNamesTheDisplay) {
  struct Case {
    const char* display;  // null: unset
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {":4242",
            "Tolvecam couldn't open the X display \":4242\". Check that its X server is running "
            "and lets Tolvecam connect."},
           {nullptr,
            "Tolvecam can't see a screen: no X display is set (DISPLAY is empty). Start Tolvecam "
            "from your desktop session."},
       }) {
    ScopedEnv env;
    env.set("DISPLAY", c.display);
    // In both cases no display is listed, and the start fails with that case's own message.
    EXPECT_TRUE(list_displays().empty());
    auto s = start_screen_stream(0, 720, 30, false, false);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.message);
  }
}

TEST(ScreenStream, SecondMonitorDeliversItsPatternAndTheCursor) {
  XServer x;
  Painter paint;
  paint.rect(0, 0, 1920, 1080, 0x00ff00);
  paint.rect(1920, 0, 960, 1080, 0xff0000);
  paint.rect(2880, 0, 960, 1080, 0x0000ff);
  // MonL is green, MonR's left half is red and its right half blue, so each probed pixel shows
  // which monitor and half was captured.
  paint.pointer_to(1920 + 480, 540);

  auto s = start_screen_stream(1, std::nullopt, 30, false, false);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->width, 1920u);
  EXPECT_EQ(s->height, 1080u);
  EXPECT_TRUE(s->audio_queues.empty());
  Picture p = fresh_picture(*s);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->size(), 1920u * 1080 * 3 / 2);
  expect_colour(pixel_at(*p, 1920, 1080, 100, 100), kRed, "left half of MonR");
  expect_colour(pixel_at(*p, 1920, 1080, 1800, 1000), kBlue, "right half of MonR");

  // The pointer sits at (480, 540) of this monitor: some pixels near it are not red.
  int changed = 0;
  // Counts pixels in a 30×30 window around the pointer whose luma differs from red. More than 10
  // means the cursor was drawn into the picture.
  for (uint32_t yy = 530; yy < 560; ++yy)
    for (uint32_t xx = 470; xx < 500; ++xx) changed += pixel_at(*p, 1920, 1080, xx, yy).y != kRed.y;
  EXPECT_GT(changed, 10);

  stop_screen_stream(std::move(*s));
}

TEST(ScreenStream, ScalesAndFallsBackToTheFirstDisplay) {
  XServer x;
  Painter paint;
  paint.rect(0, 0, 1920, 1080, 0x00ff00);
  paint.rect(1920, 0, 1920, 1080, 0xff0000);
  paint.pointer_to(3839, 1079);

  // Display 7 does not exist, so the stream falls back to display 0 (MonL), and height 720 scales
  // 1920×1080 to 1280×720. The pointer sits on MonR's far corner, so MonL's corner stays green.
  auto s = start_screen_stream(7, 720, 60, false, false);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->width, 1280u);
  EXPECT_EQ(s->height, 720u);
  Picture p = fresh_picture(*s);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->size(), 1280u * 720 * 3 / 2);
  expect_colour(pixel_at(*p, 1280, 720, 640, 360), kGreen, "display 7 is MonL");
  expect_colour(pixel_at(*p, 1280, 720, 1279, 719), kGreen, "MonL's corner");

  // After the stop nothing writes the slot any more.
  auto latest = s->latest;
  stop_screen_stream(std::move(*s));
  Picture at_stop = latest_picture(*latest);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(latest_picture(*latest), at_stop);
}

}  // namespace
}  // namespace tcm::test
