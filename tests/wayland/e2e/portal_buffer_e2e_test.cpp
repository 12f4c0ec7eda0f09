// The real program on a headless Wayland desktop: its replay buffer records the screen the
// ScreenCast portal shares, and a later run of the program restores the share without the
// desktop's dialog.
#include <gtest/gtest.h>

#include <set>

#include "segments/segment_list.hpp"
#include "segments/segment_names.hpp"
#include "support/app_driver.hpp"
#include "support/media_probe.hpp"
#include "support/page.hpp"
#include "support/screen_clock.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "support/wayland_desktop.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class PortalBufferE2eTest : public ::testing::Test {
 protected:
  TempHome home;
  WaylandDesktop desktop;

  std::unique_ptr<AppDriver> start() {
    AppDriver::Options o{home.home(), {}, "/dev/null"};
    o.own_bus = false;
    auto app = std::make_unique<AppDriver>(o);
    app->wait_ready();
    return app;
  }
};

TEST_F(PortalBufferE2eTest, BufferRecordsTheSharedScreenAndTheNextRunAsksNoMore) {
  write_file(home.home() / ".local/share" / TOLVECAM_BUNDLE_ID / "settings.json",
             json({{"clipSeconds", 15},
                   {"resolution", "1080p"},
                   {"fps", 30},
                   {"systemAudio", false},
                   {"micAudio", false},
                   {"discordPresence", false}})
                 .dump());
  ScreenClock clock(0, 0);
  {
    auto app = start();
    Page page(*app);
    ASSERT_TRUE(page.turn_buffer_on());
    EXPECT_EQ(desktop.chooser_asks(), 1u);
    // Two finished segments in the buffer, so the clip has some.
    const fs::path csv = home.buffer_dir() / kSegmentListName;
    ASSERT_TRUE(wait_until(
        [&] { return dedupe_segments(read_segment_list(read_file(csv))).size() >= 2; }, 30s));
    auto saved = app->invoke("clip_save");
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    fs::path file = saved["ok"]["file"].get<std::string>();
    MediaInfo info = probe_media(file);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    auto frames = frames_luma(file, 480, 270);
    ASSERT_GE(frames.size(), 60u);
    std::set<uint32_t> clocks;
    for (const auto& f : frames) clocks.insert(ScreenClock::read(f, 480, 1920));
    EXPECT_GE(clocks.size(), frames.size() * 9 / 10);
  }
  // The program's next run: the kept token restores the share, no dialog.
  auto app = start();
  Page page(*app);
  ASSERT_TRUE(page.turn_buffer_on());
  EXPECT_EQ(desktop.chooser_asks(), 1u);
}

}  // namespace
}  // namespace tcm::test
