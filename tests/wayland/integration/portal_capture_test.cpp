// The replay buffer of a Wayland session: the screen shared through the ScreenCast portal and
// read from PipeWire, on a real headless sway desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <numeric>
#include <set>

#include "app/app_state.hpp"
#include "capture/sessions.hpp"
#include "capture/watchdog.hpp"
#include "segments/segment_list.hpp"
#include "segments/segment_names.hpp"
#include "support/command_rig.hpp"
#include "support/media_probe.hpp"
#include "support/recorder.hpp"
#include "support/scoped_env.hpp"
#include "support/screen_clock.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "support/wayland_desktop.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PortalCaptureTest : public ::testing::Test {
 protected:
  Answer call(const std::string& command) { return rig.call(command); }

  // Waits until the buffer has finished `n` segments.
  bool buffer_holds(size_t n) {
    return wait_until(
        [&] {
          auto text = read_file(state->buffer_dir / kSegmentListName);
          return dedupe_segments(read_segment_list(text)).size() >= n;
        },
        30s);
  }

  fs::path share_file() const { return home.data_dir() / "screen-share.json"; }

  TempHome home;
  WaylandDesktop desktop;
  CommandRig rig{home, Settings{.clipSeconds = 15,
                                .sourceId = "screen:0",
                                .resolution = "1080p",
                                .fps = 30,
                                .systemAudio = false,
                                .micAudio = false}};
  std::shared_ptr<AppState>& state = rig.state;
  Recorder& recorder = rig.recorder;
};

TEST_F(PortalCaptureTest, BufferRecordsTheLiveScreenAndTheTokenSkipsTheDialog) {
  ScreenClock clock(0, 0);  // an XWayland window at the output's top-left corner

  auto started = call("buffer_start");
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(started->is_null()) << started->dump();
  EXPECT_EQ(desktop.chooser_asks(), 1u);
  const std::string first_token = read_file(share_file());
  EXPECT_NE(first_token.find("\"restoreToken\""), std::string::npos) << first_token;
  EXPECT_NE(first_token.find("\"width\": 1920"), std::string::npos) << first_token;
  ASSERT_TRUE(buffer_holds(2));

  uint32_t asked_at = ScreenClock::now_value();
  auto saved = call("clip_save");
  ASSERT_TRUE(saved.ok()) << saved.error();
  ASSERT_TRUE(saved->contains("file")) << saved->dump();
  fs::path file = (*saved)["file"].get<std::string>();
  MediaInfo info = probe_media(file);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.video_codec, "h264");
  EXPECT_EQ(info.width, 1920);
  EXPECT_EQ(info.height, 1080);
  EXPECT_NEAR(info.fps, 30.0, 0.5);

  // Every picture shows the desktop (not XWayland's black root) and a clock that moved on by
  // about one frame period from the picture before.
  constexpr int w = 480, h = 270;
  auto frames = frames_luma(file, w, h);
  ASSERT_GE(frames.size(), static_cast<size_t>(info.duration * 30 * 0.9));
  std::vector<uint32_t> values;
  for (const auto& f : frames) values.push_back(ScreenClock::read(f, w, 1920));
  const auto& last = frames.back();
  // The sway background (#203040) below the clock, far from black (16).
  double below = 0;
  for (int y = h / 2; y < h; ++y)
    for (int x = 0; x < w; ++x) below += last[static_cast<size_t>(y) * w + x];
  below /= (h / 2.0) * w;
  EXPECT_GT(below, 35.0);
  EXPECT_LT(below, 80.0);
  std::vector<int64_t> steps;
  for (size_t i = 1; i < values.size(); ++i)
    steps.push_back(ScreenClock::age_ms(values[i], values[i - 1]));
  auto sorted = steps;
  std::sort(sorted.begin(), sorted.end());
  const int64_t median = sorted[sorted.size() / 2];
  const size_t backwards =
      std::count_if(steps.begin(), steps.end(), [](int64_t s) { return s < 0; });
  const size_t distinct = std::set<uint32_t>(values.begin(), values.end()).size();
  std::printf("%zu pictures, %zu distinct clocks, step median %lld ms, longest %lld ms\n",
              values.size(), distinct, static_cast<long long>(median),
              static_cast<long long>(sorted.back()));
  EXPECT_EQ(backwards, 0u);
  EXPECT_GE(distinct, values.size() * 9 / 10);
  EXPECT_GE(median, 25);
  EXPECT_LE(median, 45);
  int64_t age = ScreenClock::age_ms(asked_at, values.back());
  std::printf("last picture: %lld ms before clip_save\n", static_cast<long long>(age));
  EXPECT_LE(age, 1000);
  EXPECT_GE(age, -1000);

  // The second start restores the share with the kept token: no dialog, and a token still kept
  // (the portal may hand the same one back).
  ASSERT_TRUE(call("buffer_stop").ok());
  auto again = call("buffer_start");
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_TRUE(again->is_null()) << again->dump();
  EXPECT_EQ(desktop.chooser_asks(), 1u);
  EXPECT_NE(read_file(share_file()).find("\"restoreToken\""), std::string::npos);
}

// The monitors of the desktop as sway reports them, in its order, as the shell's GDK gives them.
std::vector<MonitorInfo> sway_monitors(const WaylandDesktop& desktop) {
  std::vector<MonitorInfo> out;
  auto outputs = nlohmann::json::parse(desktop.swaymsg({"-t", "get_outputs"}).out);
  for (const auto& o : outputs)
    out.push_back(MonitorInfo{o["name"], o["rect"]["x"], o["rect"]["y"], o["rect"]["width"],
                              o["rect"]["height"]});
  return out;
}

TEST_F(PortalCaptureTest, SourcesListTheMonitorsAndAnotherChoiceAsksTheDesktopAgain) {
  // A screen that changes: the backend sends a new cast's first picture only after a change.
  ScreenClock clock(0, 0);
  ASSERT_EQ(desktop.swaymsg({"create_output"}).status, 0);
  recorder.monitors = sway_monitors(desktop);
  ASSERT_EQ(recorder.monitors.size(), 2u);

  // Nothing shared yet: no thumbnail, and listing asks the desktop nothing.
  auto listed = call("sources_list");
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 2u) << listed->dump();
  EXPECT_EQ((*listed)[0]["id"], "screen:0");
  EXPECT_EQ((*listed)[0]["name"], "Screen 1 \u00b7 1920\u00d71080");
  EXPECT_EQ((*listed)[1]["id"], "screen:1");
  EXPECT_EQ((*listed)[1]["name"], "Screen 2 \u00b7 1920\u00d71080");
  EXPECT_EQ((*listed)[0]["thumb"], "");
  EXPECT_EQ((*listed)[1]["thumb"], "");
  EXPECT_EQ(desktop.chooser_asks(), 0u);

  // The shared monitor gets its thumbnail from the running stream; the other none.
  ASSERT_TRUE(call("buffer_start")->is_null());
  EXPECT_EQ(desktop.chooser_asks(), 1u);
  listed = call("sources_list");
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  const std::string thumb = (*listed)[0]["thumb"];
  // A JPEG: its first bytes FF D8 FF are "/9j/" in Base64.
  EXPECT_EQ(thumb.rfind("data:image/jpeg;base64,/9j/", 0), 0u) << thumb.substr(0, 40);
  EXPECT_GT(thumb.size(), 200u);
  EXPECT_EQ((*listed)[1]["thumb"], "");
  EXPECT_EQ(desktop.chooser_asks(), 1u);

  // The same choice restores the share; another one makes the desktop ask again.
  auto expect_started = [&](const char* what) {
    auto a = call("buffer_start");
    ASSERT_TRUE(a.ok()) << what << ": " << a.error();
    EXPECT_TRUE(a->is_null()) << what << ": " << a->dump();
  };
  ASSERT_TRUE(call("buffer_stop").ok());
  expect_started("the same monitor");
  EXPECT_EQ(desktop.chooser_asks(), 1u);
  ASSERT_TRUE(call("buffer_stop").ok());
  state->slots.lock()->settings.sourceId = "screen:1";
  expect_started("the other monitor");
  EXPECT_EQ(desktop.chooser_asks(), 2u);
}

TEST_F(PortalCaptureTest, WithoutThePortalTheStartSaysWhatIsMissing) {
  // A bus that offers no portal at all: nothing on it, nothing it could start.
  const fs::path bare = home.root() / "bare-bus";
  write_file(
      home.root() / "bare-bus.conf",
      "<busconfig><type>session</type><listen>unix:path=" + bare.string() +
          "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  Child bus({"dbus-daemon", "--nofork", "--nopidfile",
             "--config-file=" + (home.root() / "bare-bus.conf").string()},
            {}, "/dev/null", true);
  ASSERT_TRUE(wait_until([&] { return fs::exists(bare); }, 10s));

  const struct {
    std::string bus;
    std::string says;
  } cases[] = {
      {"unix:path=" + bare.string(), "and this desktop offers none"},
      {"unix:path=" + (home.root() / "no-bus-here").string(),
       "which is reached on the session bus, and there is none"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", c.bus.c_str());
    auto a = call("buffer_start");
    ASSERT_FALSE(a.ok()) << c.bus << ": " << a->dump();
    EXPECT_EQ(
        a.error().rfind("In a Wayland session Tolvecam reads the screen through the desktop's "
                        "ScreenCast portal",
                        0),
        0u)
        << a.error();
    EXPECT_NE(a.error().find(c.says), std::string::npos) << a.error();
    EXPECT_EQ(call("capture_state")->dump(),
              R"({"bufferOn":false,"recording":false,"recordingStartedAt":null})");
  }
  EXPECT_EQ(desktop.chooser_asks(), 0u);
}

// How the desktop takes the shared screen away from a running buffer.
struct Revocation {
  const char* name;
  std::function<void(WaylandDesktop&)> revoke;
};

void PrintTo(const Revocation& r, std::ostream* os) { *os << r.name; }

class PortalRevokedTest : public PortalCaptureTest,
                          public ::testing::WithParamInterface<Revocation> {};

TEST_P(PortalRevokedTest, EndedStreamStopsTheBufferAndSaysWhy) {
  // A screen that changes, as a game's does: the backend serves (and ends) a cast between frames.
  ScreenClock clock(0, 0);
  auto started = call("buffer_start");
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(started->is_null()) << started->dump();
  recorder.clear();

  GetParam().revoke(desktop);
  CaptureGrowth growth;
  ASSERT_TRUE(wait_until(
      [&] {
        check_captures(recorder.handle(), *state, growth);
        return !recorder.events_named("capture:stopped").empty();
      },
      20s))
      << desktop.log_tail("xdpw");
  auto stopped = recorder.events_named("capture:stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].payload, nlohmann::json({{"what", "buffer"}}));
  auto toasts = recorder.events_named("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].payload["kind"], "error");
  const std::string message = toasts[0].payload["message"];
  EXPECT_EQ(message.rfind("The screen stream ended: ", 0), 0u) << message;
  std::printf("%s: %s\n", GetParam().name, message.c_str());
  EXPECT_EQ(call("capture_state")->dump(),
            R"({"bufferOn":false,"recording":false,"recordingStartedAt":null})");
}

INSTANTIATE_TEST_SUITE_P(Desktop, PortalRevokedTest,
                         ::testing::Values(Revocation{"sharing stopped by the desktop",
                                                      [](WaylandDesktop& d) {
                                                        ASSERT_GE(d.close_portal_sessions(), 1u);
                                                      }},
                                           Revocation{
                                               "portal backend gone",
                                               [](WaylandDesktop& d) { d.kill_process("xdpw"); }}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace tcm::test
