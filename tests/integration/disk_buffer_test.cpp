// The buffer on a real small disk: a start only where the ring fits, and captures whose disk
// fills later say why.
#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

#include "capture/replay_buffer.hpp"
#include "capture/sessions.hpp"
#include "capture/watchdog.hpp"
#include "capture_fixture.hpp"
#include "platform/private_dir.hpp"
#include "segments/segment_list.hpp"
#include "segments/segment_names.hpp"
#include "support/media_probe.hpp"
#include "support/scoped_env.hpp"
#include "support/small_disk.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// 100 MiB: room for the test's 15 s ring at 720p30 with its margin, not for a long one.
constexpr uint64_t kDiskSize = 100ull * 1024 * 1024;

class DiskBufferTest : public CaptureFixture {
 protected:
  DiskBufferTest() : disk(kDiskSize) {}
  void SetUp() override {
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    env.set("XDG_CACHE_HOME", disk.folder().c_str());
    state->buffer_dir = private_cache_dir() / "tolvecam-buffer";
  }
  void set_settings(const std::string& resolution, uint32_t fps, uint32_t clip_seconds) {
    auto slots = state->slots.lock();
    slots->settings.resolution = resolution;
    slots->settings.fps = fps;
    slots->settings.clipSeconds = clip_seconds;
  }
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (const auto& e : recorder.events_named("toast")) out.push_back(e.payload["message"]);
    return out;
  }

  SmallDisk disk;
  ScopedEnv env;
};

TEST_F(DiskBufferTest, StartsOnlyWhereTheRingFits) {
  ASSERT_EQ(state->buffer_dir, disk.folder() / "tolvecam" / "tolvecam-buffer");
  struct Case {
    const char* resolution;
    uint32_t fps, clip_seconds;
    bool fits;
  };
  const Case cases[] = {{"1440p", 60, 600, false}, {"720p", 30, 15, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.resolution) + " " + std::to_string(c.clip_seconds) + " s");
    set_settings(c.resolution, c.fps, c.clip_seconds);
    CaptureConfig config;
    config.resolution = c.resolution;
    config.fps = c.fps;
    uint64_t needed = buffer_space_needed(config, segment_ring_size(c.clip_seconds));
    EXPECT_EQ(needed <= disk.free_bytes(), c.fits) << needed << " needed";
    auto started = call("buffer_start");
    if (!c.fits) {
      ASSERT_FALSE(started.ok());
      EXPECT_EQ(started.error(), "Not enough disk space for the replay buffer in " +
                                     (disk.folder() / "tolvecam").string() + ": it needs " +
                                     byte_size_text(needed) + " and " +
                                     byte_size_text(disk.free_bytes()) + " are free.");
      std::printf("refused: %s\n", started.error().c_str());
      EXPECT_TRUE(encoders().empty());
      EXPECT_FALSE(state->slots.lock()->buffer);
      EXPECT_FALSE(fs::exists(state->buffer_dir));
      continue;
    }
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(wait_for_file(state->buffer_dir / segment_file_name(0), 30s));
    // The sound pipes stay in the runtime folder, out of the disk's way.
    EXPECT_EQ(sound_pipes().size(), 1u);
    EXPECT_TRUE(call("buffer_stop")->is_null());
    EXPECT_FALSE(fs::exists(state->buffer_dir));
  }
}

// A buffer and a recording on one disk that another program fills when both have run past
// their first 10 s: each is reported once, with the full disk named first and ffmpeg's words
// after; the recording is still saved with what it held.
TEST_F(DiskBufferTest, CapturesWhoseDiskFillsLaterSayWhy) {
  state->recovery_dir = disk.folder() / "recording-in-progress";
  ASSERT_TRUE(call("buffer_start").ok());
  ASSERT_TRUE(call("record_start").ok());
  CaptureGrowth growth;
  std::jthread watchdog(
      [&](std::stop_token st) { capture_watchdog(recorder.handle(), state, st); });
  // Two finished segments: both captures have run for 10 s at least.
  fs::path list = state->buffer_dir / kSegmentListName;
  ASSERT_TRUE(eventually(
      [&] {
        auto text = read_text_file(list);
        return text && read_segment_list(*text).size() >= 2;
      },
      60s));
  ASSERT_GT(disk.fill(), 0u);

  ASSERT_TRUE(recorder.wait_for_event("capture:stopped", 2, 30s)) << json(toasts()).dump();
  watchdog.request_stop();
  watchdog.join();
  std::set<std::string> what;
  for (const auto& e : recorder.events_named("capture:stopped")) what.insert(e.payload["what"]);
  EXPECT_EQ(what, (std::set<std::string>{"buffer", "recording"}));
  auto told = toasts();
  ASSERT_EQ(told.size(), 2u);
  // The disk named first, in words; ffmpeg's own words on the lines after.
  for (const fs::path& folder : {disk.folder() / "tolvecam", state->recovery_dir}) {
    std::string head = "Capture failed: the disk that holds " + folder.string() + " is full.\n";
    auto it = std::find_if(told.begin(), told.end(),
                           [&](const std::string& m) { return m.rfind(head, 0) == 0; });
    ASSERT_NE(it, told.end()) << head << json(told).dump();
    EXPECT_NE(it->find("No space left on device"), std::string::npos) << *it;
  }
  // Told once: later looks find nothing new.
  for (int i = 0; i < 2; ++i) check_captures(recorder.handle(), *state, growth);
  EXPECT_EQ(toasts().size(), 2u);
  EXPECT_EQ(recorder.events_named("capture:stopped").size(), 2u);
  EXPECT_FALSE(state->slots.lock()->buffer);
  EXPECT_FALSE(fs::exists(state->buffer_dir));

  auto saved = call("record_finish");
  ASSERT_TRUE(saved.ok() && saved->contains("file")) << saved->dump();
  MediaInfo info = probe_media((*saved)["file"].get<std::string>());
  EXPECT_TRUE(info.ok);
  EXPECT_GT(info.duration, 9.0);
}

}  // namespace
}  // namespace tcm::test
