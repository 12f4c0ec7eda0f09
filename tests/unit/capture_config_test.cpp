/*
 * Checks the table-driven rules of capture configuration: the bitrate and output height picked
 * from a resolution name and frame rate, the display picked from a source id, the replay ring size
 * derived from the clip length, the failure messages shown to the user, and the JSON answer and
 * notification title for a saved clip. Each test walks a list of rows and compares a function's
 * result with the expected value, so a new rule is one more row.
 */
#include <gtest/gtest.h>

#include "capture/capture_config.hpp"
#include "capture/replay_buffer.hpp"
#include "capture/session_start.hpp"
#include "library/saved_clip.hpp"
#include "screen/screen_messages.hpp"

namespace tcm {
namespace {

// Every 30 fps figure is 0.65 of the 60 fps figure for the same name, e.g. 12000000 × 0.65 =
// 7800000. A name that is not matched exactly, such as "1080P" or "", gets the native figures and
// no height. The row at 1 fps gets the same figure as 30 fps.
TEST(CaptureConfig, BitrateAndHeightByResolution) {
  struct Case {
    const char* resolution;
    uint32_t fps;
    uint32_t bitrate;
    std::optional<uint32_t> height;
  };
  for (auto c : std::vector<Case>{
           {"720p", 60, 6000000, 720},
           {"720p", 30, 3900000, 720},
           {"1080p", 60, 12000000, 1080},
           {"1080p", 30, 7800000, 1080},
           {"1440p", 60, 20000000, 1440},
           {"1440p", 30, 13000000, 1440},
           {"native", 60, 35000000, std::nullopt},
           {"native", 30, 22750000, std::nullopt},
           {"1080P", 60, 35000000, std::nullopt},  // exact, case-sensitive
           {"", 1, 22750000, std::nullopt},
       }) {
    // Labels a failing row with its resolution and rate, since every row shares the same two
    // expectations.
    SCOPED_TRACE(std::string(c.resolution) + " @" + std::to_string(c.fps));
    EXPECT_EQ(capture_bitrate(c.resolution, c.fps), c.bitrate);
    EXPECT_EQ(resolution_height(c.resolution), c.height);
  }
}

// Only "screen:" followed by digits, with at most one leading plus and no spaces, names a display,
// and only if that number is in the list. Any other id, a missing source or an unlisted number
// falls back to the first display, and an empty list gives 0. For example, "screen:1" against {0}
// gives 0. "screen:4294967296" is one past the 32-bit range, and with {4, 7} it still gets 4.
TEST(CaptureConfig, DisplayChoiceFromSourceId) {
  const std::vector<uint32_t> two{0, 1};
  const std::vector<uint32_t> one{0};
  struct Case {
    std::optional<std::string> source;
    std::vector<uint32_t> displays;
    uint32_t want;
  };
  for (const auto& c : std::vector<Case>{
           {"screen:1", two, 1},
           {"screen:1", one, 0},
           {"screen:+1", two, 1},
           {"screen:01", two, 1},
           {"screen:-1", two, 0},
           {"screen:", two, 0},
           {"screen: 1", two, 0},
           {"screen:1 ", two, 0},
           {"screen:++1", two, 0},
           {"screen:+", two, 0},
           {"window:1", two, 0},
           {"screen:4294967296", {4, 7}, 4},
           {"screen:7", {4, 7}, 7},
           {std::nullopt, {4, 7}, 4},
           {"screen:1", {}, 0},
       }) {
    // An absent source has no text of its own, so the trace names it "(absent)".
    SCOPED_TRACE(c.source.value_or("(absent)"));
    EXPECT_EQ(choose_display_id(c.source, c.displays), c.want);
  }
}

// The rows fit one rule: ceil(seconds / 5) + 4, never below 8. For example, 21 s gives ceil(4.2) +
// 4 = 9, 600 s gives 124, and 15 s gives 7, raised to 8.
TEST(ReplayBuffer, RingSizeFromClipLength) {
  struct Case {
    uint32_t clip_seconds, ring;
  };
  for (auto c : std::vector<Case>{{15, 8},
                                  {30, 10},
                                  {60, 16},
                                  {120, 28},
                                  {300, 64},
                                  {600, 124},
                                  {0, 8},
                                  {20, 8},
                                  {21, 9},
                                  {26, 10}}) {
    EXPECT_EQ(segment_ring_size(c.clip_seconds), c.ring) << c.clip_seconds;
  }
}

// A file's "Permission denied" stays the file's error; nothing here is advice about a screen
// permission, which this system does not have.
TEST(SessionStart, MessagesForACaptureThatCannotRun) {
  // An empty reason gets the generic "stopped unexpectedly" text. Any other reason is passed on
  // verbatim after "Capture failed: ". An empty display name gets its own message, distinct from a
  // named display that could not be opened.
  struct Case {
    std::string message;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {start_failure_message(""), "Capture stopped unexpectedly."},
           {start_failure_message("/home/u/Movies/Tolvecam Recording.mkv: Permission denied"),
            "Capture failed: /home/u/Movies/Tolvecam Recording.mkv: Permission denied"},
           {start_failure_message("Not Authorized to capture"),
            "Capture failed: Not Authorized to capture"},
           {start_failure_message("Unknown encoder 'h264_videotoolbox'"),
            "Capture failed: Unknown encoder 'h264_videotoolbox'"},
           {no_display_message(":4242"), "Tolvecam couldn't open the X display \":4242\". Check "
                                         "that its X server is running and "
                                         "lets Tolvecam connect."},
           {no_display_message(""),
            "Tolvecam can't see a screen: no X display is set (DISPLAY is empty). Start Tolvecam "
            "from your desktop session."},
           {screen_refused_message(":0", "it answered the picture request with X error 8"),
            "The X server of display \":0\" refused to let Tolvecam read the screen: it answered "
            "the picture request with X error 8."},
           {no_picture_message(":0"),
            "The screen didn't send any picture: the X server of display \":0\" gave Tolvecam none "
            "within 4 seconds."},
       }) {
    EXPECT_EQ(c.message, c.want);
    // This runs for every row, so a new message that mentions settings fails here too.
    EXPECT_EQ(c.message.find("System Settings"), std::string::npos) << c.message;
  }
}

// Checks the saved-clip answer and the notification title built from it. The title rounds the
// duration to the nearest second: 30.5 gives 31, 29.49 gives 29 and 0.5 gives 1. A missing or
// infinite duration gives 0.
TEST(SavedClip, AnswerAndNotificationTitle) {
  auto with = saved_clip_json("/x/Tolvecam Clip.mp4", 30.5);
  ASSERT_TRUE(with.ok());
  // In the expected text, the keys come out as duration before file.
  EXPECT_EQ(with->dump(), R"({"duration":30.5,"file":"/x/Tolvecam Clip.mp4"})");
  EXPECT_EQ(clip_saved_title(*with), "Clip saved (31s)");

  struct Case {
    std::optional<double> duration;
    const char* title;
  };
  for (auto c : std::vector<Case>{{29.49, "Clip saved (29s)"},
                                  {0.5, "Clip saved (1s)"},
                                  {std::nullopt, "Clip saved (0s)"},
                                  {std::numeric_limits<double>::infinity(), "Clip saved (0s)"}}) {
    auto v = saved_clip_json("/x/a.mp4", c.duration);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(clip_saved_title(*v), c.title);
  }
  // A NaN duration is written as JSON null, as nlohmann::json does for non-finite numbers.
  auto nulled = saved_clip_json("/x/a.mp4", std::nan(""));
  EXPECT_EQ(nulled->dump(), R"({"duration":null,"file":"/x/a.mp4"})");

  // A path that is not valid UTF-8 makes saved_clip_json fail instead of giving JSON.
  EXPECT_FALSE(saved_clip_json(std::string("/x/\xff.mp4"), 1.0).ok());
}

}  // namespace
}  // namespace tcm
