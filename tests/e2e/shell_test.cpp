/*
 * End-to-end checks of the program's window and page bridge, each test starting the real program
 * through AppDriver in a throwaway home. They cover the window's size and minimum, the bridge's
 * answers and how settings are saved, how bad calls are refused, which files the asset URLs may
 * serve, the error given without a display, and exit status 0 when the window closes or SIGTERM
 * arrives.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "support/app_driver.hpp"
#include "support/page.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class ShellTest : public ::testing::Test {
 protected:
  XServer x{false};
  TempHome home;
  // The folder where the program writes settings.json, under the temp home's .local/share and
  // named by the bundle id.
  fs::path data_dir() { return home.home() / ".local/share" / TOLVECAM_BUNDLE_ID; }
  // Every call launches a fresh program with no extra environment and returns only once the driver
  // reports it ready.
  std::unique_ptr<AppDriver> start() {
    auto app = std::make_unique<AppDriver>(AppDriver::Options{home.home(), {}, "/dev/null"});
    app->wait_ready();
    return app;
  }
};

TEST_F(ShellTest, WindowSizeTitleAndMinimum) {
  auto app = start();
  json rect = app->window_rect();
  EXPECT_EQ(rect["width"], 1240);
  EXPECT_EQ(rect["height"], 820);
  // The regex is anchored at both ends, so only a window titled exactly Tolvecam matches; status 0
  // means xdotool found one.
  auto title = run_command({"xdotool", "search", "--name", "^Tolvecam$"});
  EXPECT_EQ(title.status, 0) << "no X window titled Tolvecam";
  // Asking for 500x400 gives back 960x640: the window will not shrink below that minimum.
  json small = app->set_window_rect(500, 400);
  EXPECT_EQ(small["width"], 960);
  EXPECT_EQ(small["height"], 640);
  Page(*app).screenshot("shell-window.png");
}

TEST_F(ShellTest, BridgeCommandsAndSettingsRoundTrip) {
  auto app = start();
  json info = app->invoke("app_info");
  ASSERT_TRUE(info.contains("ok")) << info.dump();
  // With no settings file, the clips folder defaults to Documents/Tolvecam/Recordings under the
  // home.
  EXPECT_EQ(info["ok"]["clipsDir"], (home.home() / "Documents/Tolvecam/Recordings").string());
  EXPECT_EQ(info["ok"]["platform"], "linux");
  EXPECT_EQ(info["ok"]["version"], "0.2.0");
  // Key order as the page receives it.
  json keys =
      app->execute_async("window.__TOLVECAM__.invoke('app_info').then(v => done(Object.keys(v)));");
  EXPECT_EQ(keys, json::array({"clipsDir", "platform", "version"}));

  // No settings file exists until the first settings_set, which creates it.
  EXPECT_FALSE(fs::exists(data_dir() / "settings.json"));
  // Two keys are patched; the answer is the full merged settings, and settings_get must then
  // return the same object.
  json set = app->invoke("settings_set", {{"patch", {{"clipSeconds", 120}, {"micAudio", true}}}});
  ASSERT_TRUE(set.contains("ok")) << set.dump();
  json get = app->invoke("settings_get");
  EXPECT_EQ(get["ok"], set["ok"]);
  EXPECT_EQ(get["ok"]["clipSeconds"], 120);
  // The file is compared byte for byte: two-space indent, this fixed key order, the patched values
  // and defaults for everything else.
  EXPECT_EQ(read_file(data_dir() / "settings.json"),
            "{\n  \"clipSeconds\": 120,\n  \"clipHotkey\": \"F8\",\n  \"recordHotkey\": \"F9\",\n"
            "  \"sourceId\": null,\n  \"autoStartBuffer\": false,\n  \"discordPresence\": true,\n"
            "  \"resolution\": \"1080p\",\n  \"fps\": 60,\n  \"systemAudio\": true,\n"
            "  \"micAudio\": true\n}");

  json unknown = app->invoke("no_such_command");
  EXPECT_TRUE(unknown.contains("error")) << unknown.dump();
  // An args object without patch is refused, not ignored.
  json bad_args = app->invoke("settings_set", {{"not_patch", 1}});
  EXPECT_TRUE(bad_args.contains("error")) << bad_args.dump();

  // Posted straight to the message handler with a made-up key instead of through the bridge; the
  // answer must be an error and never carry ok.
  json wrong_key = app->execute_async(
      "window.webkit.messageHandlers.tolvecam.postMessage("
      "JSON.stringify({key: '00000000000000000000000000000000', cmd: 'app_info', args: {}}))"
      ".then(r => done(JSON.parse(r)), e => done({error: String(e)}));");
  EXPECT_FALSE(wrong_key.contains("ok")) << wrong_key.dump();
  EXPECT_TRUE(wrong_key.contains("error")) << wrong_key.dump();
}

// A text holding a lone UTF-16 surrogate cannot travel as JSON: the call is refused as an invalid
// invocation, not blamed on the key.
TEST_F(ShellTest, LoneSurrogateIsAnInvalidInvocation) {
  auto app = start();
  json answer = app->execute_async(
      "window.__TOLVECAM__.invoke('library_rename', {name: 'a\\ud800.mp4', newBase: 'b'})"
      ".then(v => done({ok: v}), e => done({error: String(e)}));");
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  // Starts-with test: the error text must begin with invalid invocation.
  EXPECT_EQ(answer["error"].get<std::string>().rfind("invalid invocation", 0), 0u) << answer.dump();
}

// Without a display the program says so, after the words every build failure starts with.
TEST(ShellStart, NoDisplayNamesTheCause) {
  TempHome home;
  struct Case {
    std::vector<std::string> env;  // put before the program by env(1)
    std::string cause;
  };
  // The first case removes DISPLAY entirely; the second sets a display the program then fails to
  // open.
  const Case cases[] = {
      {{"-u", "DISPLAY"}, "no X display to open: DISPLAY is not set"},
      {{"DISPLAY=:7391"}, "cannot open the X display \":7391\""},
  };
  for (const auto& c : cases) {
    // WAYLAND_DISPLAY is removed in both cases, so DISPLAY alone decides.
    std::vector<std::string> argv = {"env", "-u", "WAYLAND_DISPLAY"};
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    // sh runs the program as $0 with stderr joined to stdout, so out holds the error text the
    // check reads.
    argv.insert(argv.end(), {"sh", "-c", "exec \"$0\" 2>&1", TOLVECAM_EXE});
    auto out = run_command(argv);
    EXPECT_EQ(out.status, 1) << out.out;
    EXPECT_EQ(out.out.rfind("error while building Tolvecam: " + c.cause, 0), 0u) << out.out;
  }
}

TEST_F(ShellTest, AssetUrlsServeOnlyTheDocumentsFolder) {
  fs::path clips = home.home() / "Documents/Tolvecam/Recordings";
  fs::path inside = clips / ".thumbs" / "a clip.mp4.jpg";
  fs::path outside = home.home() / "secret.jpg";
  fs::create_directories(inside.parent_path());
  // ffmpeg's lavfi colour source makes one real JPEG; a copy goes into the clips' .thumbs, the
  // original stays outside, and a symlink in the clips folder points at it.
  ASSERT_EQ(run_command({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=red:s=16x16",
                         "-frames:v", "1", "-y", outside.string()})
                .status,
            0);
  fs::copy_file(outside, inside);
  fs::create_symlink(outside, clips / "link.jpg");
  auto app = start();
  // loads() answers whether convertFileSrc's URL loads as an image: only the copy inside loads,
  // while the outside file, the symlink to it and a path climbing out with .. are all refused.
  auto loads = [&](const fs::path& p) {
    return app->execute_async("const img = new Image();"
                              "img.onload = () => done(true); img.onerror = () => done(false);"
                              "img.src = window.__TOLVECAM__.convertFileSrc(arguments[0]);",
                              json::array({p.string()}));
  };
  EXPECT_EQ(loads(inside), true);
  EXPECT_EQ(loads(outside), false);
  EXPECT_EQ(loads(clips / "link.jpg"), false);
  EXPECT_EQ(loads(clips / ".." / ".." / ".." / "secret.jpg"), false);

  // A URL without the per-process token is refused.
  json tokenless = app->execute_async(
      "const u = new URL(window.__TOLVECAM__.convertFileSrc(arguments[0]));"
      "const img = new Image(); img.onload = () => done(true); img.onerror = () => done(false);"
      "img.src = u.origin + '/' + u.pathname.split('/').slice(2).join('/');",
      json::array({inside.string()}));
  EXPECT_EQ(tokenless, false);
}

TEST_F(ShellTest, ClosingTheWindowEndsWithStatusZero) {
  auto app = start();
  app->close_window();
  // Closing the window must end the process within 30 s with exit status 0.
  auto status = app->wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

TEST_F(ShellTest, SigtermEndsWithStatusZero) {
  auto app = start();
  int pid = app->app_pid();
  // The pid is checked to be positive first, because kill with 0 or a negative pid would signal a
  // whole process group.
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGTERM);
  auto status = app->wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace tcm::test
