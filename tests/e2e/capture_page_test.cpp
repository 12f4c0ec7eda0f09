// The capture card in the real window with a real X server, sound server and ffmpeg: the replay
// buffer, saving clips by button and hotkey, recordings, and the buffer's restarts and stops.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "segments/segment_names.hpp"
#include "support/app_driver.hpp"
#include "support/ffmpeg_gate.hpp"
#include "support/page.hpp"
#include "support/servers.hpp"
#include "support/session_bus.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const char* kBufferStatus = "return document.getElementById('buffer-status').textContent;";

class CapturePageTest : public ::testing::Test {
 protected:
  XServer x;
  PulseServer pulse;
  TempHome home;

  fs::path data_dir() { return home.home() / ".local/share" / TOLVECAM_BUNDLE_ID; }
  fs::path buffer_dir() { return home.buffer_dir(); }

  // A light capture, so that several tests can encode at once.
  std::unique_ptr<AppDriver> start(json extra = json::object(), AppDriver::Options opts = {}) {
    json settings = {
        {"clipSeconds", 15}, {"resolution", "720p"}, {"fps", 30}, {"discordPresence", false}};
    settings.update(extra);
    write_file(data_dir() / "settings.json", settings.dump());
    opts.home = home.home();
    auto app = std::make_unique<AppDriver>(opts);
    app->wait_ready();
    return app;
  }

  // Starts a recording with its button and waits until the page shows it running.
  static bool start_recording(Page& page) {
    if (!page.find("Clips")) return false;
    page.click("Start recording");
    return page.find("Finish recording", "", 30s).has_value();
  }

  // The program's one ffmpeg whose arguments hold `marker`; a source thumbnail's ffmpeg may
  // run beside it. 0 when there is not exactly one.
  static int child_ffmpeg(AppDriver& app, const std::string& marker) {
    auto found =
        run_command({"pgrep", "-P", std::to_string(app.app_pid()), "-f", "ffmpeg .*" + marker});
    if (found.status != 0 || found.out.find('\n') + 1 != found.out.size()) return 0;
    return std::stoi(found.out);
  }

  // What the record button shows, for a failure's message.
  static std::string record_button(Page& page) {
    return page
        .eval("const b = document.getElementById('record-button');"
              " return [b.getAttribute('aria-label'), b.disabled, b.textContent.replace(/\\s+/g, ' "
              "').trim()];")
        .dump();
  }

  static std::string newest_card(Page& page) {
    json v = page.eval("const c = document.querySelector('.clip-card'); return c ? "
                       "c.getAttribute('aria-label') : '';");
    return v.is_string() ? v.get<std::string>() : "";
  }

  static bool card_with_thumbnail(Page& page, const std::string& prefix,
                                  std::chrono::milliseconds timeout) {
    return page.wait_for(
        "Array.from(document.querySelectorAll('.clip-card')).some(c => "
        "c.getAttribute('aria-label').startsWith(arguments[0])"
        " && c.querySelector('img').complete && c.querySelector('img').naturalWidth > 0)",
        timeout, json::array({prefix}));
  }
};

TEST_F(CapturePageTest, BufferThenSaveClipPlayRenameDelete) {
  auto app = start();
  Page page(*app);
  ASSERT_TRUE(page.turn_buffer_on()) << page.toasts().dump();
  page.screenshot("capture-buffer-on.png");
  std::this_thread::sleep_for(7s);

  page.click("Save clip");
  ASSERT_TRUE(page.wait_toast("info", "Clip saved (", 60s)) << page.toasts().dump();
  ASSERT_TRUE(card_with_thumbnail(page, "Tolvecam Clip ", 20s));
  EXPECT_TRUE(page.wait_for(
      "Array.from(document.querySelectorAll('.toast-thumb')).some(i => i.naturalWidth > 0)"))
      << "the saved-clip toast shows the thumbnail";
  page.screenshot("capture-clip-saved.png");
  std::string name = newest_card(page);
  ASSERT_TRUE(fs::exists(home.clips_dir() / name)) << name;

  page.click("Play", name);
  ASSERT_TRUE(page.wait_for("(() => { const v = document.getElementById('player-video');"
                            " return !v.paused && v.readyState >= 3 && v.currentTime > 0.2; })()",
                            30s));
  page.eval("const v = document.getElementById('player-video'); v.currentTime = 4;");
  EXPECT_TRUE(page.wait_for("(() => { const v = document.getElementById('player-video');"
                            " return !v.seeking && v.currentTime >= 4; })()",
                            10s));
  page.click("Close player");

  page.click("Rename", name);
  ASSERT_TRUE(page.find("New name", name));
  page.keys("First clip");
  page.press({keys::Enter});
  ASSERT_TRUE(page.find("First clip.mp4"));
  EXPECT_TRUE(fs::exists(home.clips_dir() / "First clip.mp4"));

  page.dismiss_toasts();
  page.click("Delete", "First clip.mp4");
  page.click("Delete", "Delete clip?");
  EXPECT_TRUE(page.wait_for("!document.getElementById('clips-empty').hidden"));
  EXPECT_FALSE(fs::exists(home.clips_dir() / "First clip.mp4"));

  page.click("Replay buffer");
  EXPECT_TRUE(page.wait_buffer_off(20s));
  EXPECT_TRUE(page.wait_for("!document.getElementById('buffer-switch').checked"));
  EXPECT_FALSE(fs::exists(buffer_dir()));
}

TEST_F(CapturePageTest, ClipHotkeySavesAClipWhileTheBufferRuns) {
  auto app = start();
  Page page(*app);
  ASSERT_TRUE(page.turn_buffer_on()) << page.toasts().dump();
  std::this_thread::sleep_for(7s);
  ASSERT_EQ(run_command({"xdotool", "key", "F8"}).status, 0);
  EXPECT_TRUE(card_with_thumbnail(page, "Tolvecam Clip ", 60s)) << page.toasts().dump();
}

// On a Wayland desktop with the GlobalShortcuts portal (a stand-in here, on the app's own bus),
// the portal's activation of the clip shortcut reaches the page's clip action as the key would.
// That desktop has no ScreenCast portal, so the buffer stays off and the page says so.
TEST_F(CapturePageTest, ClipShortcutFromTheDesktopPortalReachesTheClipAction) {
  SessionBus bus(home.root());
  ASSERT_TRUE(bus.up());
  fs::path calls = home.root() / "portal.log";
  Child portal = bus.start_service(
      {"/usr/bin/python3", std::string(TOLVECAM_TEST_DIR) + "/support/fake_shortcuts_portal.py",
       calls.string()},
      "org.freedesktop.portal.Desktop");
  ASSERT_GT(portal.pid(), 0);
  AppDriver::Options opts;
  opts.env = {{"WAYLAND_DISPLAY", "wayland-tcm-test"}, {"GDK_BACKEND", "x11"}};
  opts.session_bus = bus.address();
  auto app = start(json::object(), opts);
  Page page(*app);
  ASSERT_TRUE(wait_until(
      [&] {
        return fs::exists(calls) && read_file(calls).find("BindShortcuts") != std::string::npos;
      },
      30s));
  auto press = run_command(
      {"gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
       "/org/tolvecam/test", "--method", "org.tolvecam.test.PortalControl.Press", "clip"},
      {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_NE(press.out.find("true"), std::string::npos) << press.out;
  EXPECT_TRUE(page.wait_toast("error", "The replay buffer is off. Turn it on to save clips.", 10s))
      << page.toasts().dump();
  // The desktop binds the shortcuts: nothing says the hotkeys are limited.
  EXPECT_EQ(page.toasts().dump().find("XWayland"), std::string::npos) << page.toasts().dump();
}

TEST_F(CapturePageTest, RecordingsFromTheButtonAndTheHotkey) {
  auto app = start();
  Page page(*app);
  ASSERT_TRUE(start_recording(page)) << page.toasts().dump();
  EXPECT_TRUE(
      page.wait_for("/^00:0[2-9]$/.test(document.getElementById('record-timer').textContent)", 15s))
      << page.eval("return document.getElementById('record-timer').textContent;");
  EXPECT_TRUE(page.wait_for("!document.getElementById('side-rec').hidden"));
  page.screenshot("capture-recording.png");
  // Held across ticks of the running timer under the pointer, as a slow click is.
  page.held_click(page.get("Finish recording"), 700ms);
  ASSERT_TRUE(page.wait_toast("info", "Recording saved (", 60s))
      << page.toasts().dump() << record_button(page);
  EXPECT_TRUE(card_with_thumbnail(page, "Tolvecam Recording ", 20s));
  EXPECT_EQ(page.text(*page.css(".kind-badge", page.get(newest_card(page)))), "Recording");
  ASSERT_TRUE(page.find("Start recording"));

  // The record hotkey starts one and finishes it again.
  page.dismiss_toasts();
  ASSERT_EQ(run_command({"xdotool", "key", "F9"}).status, 0);
  ASSERT_TRUE(page.find("Finish recording", "", 30s)) << page.toasts().dump();
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(run_command({"xdotool", "key", "F9"}).status, 0);
  ASSERT_TRUE(page.wait_toast("info", "Recording saved (", 60s)) << page.toasts().dump();
  EXPECT_TRUE(page.find("Start recording"));
  EXPECT_TRUE(page.wait_for("document.querySelectorAll('.clip-card').length === 2"));
}

TEST_F(CapturePageTest, AutoStartAndALongerClipLengthRestartsTheRunningBuffer) {
  auto app = start({{"autoStartBuffer", true}});
  Page page(*app);
  ASSERT_TRUE(page.find("Clips"));
  // Nobody touches the switch: the setting turns the buffer on at load.
  ASSERT_TRUE(page.wait_buffer_running()) << page.toasts().dump();
  // A file the running buffer did not write: a restart clears the buffer folder.
  write_file(buffer_dir() / "marker", "x");
  page.click("Settings");
  page.dismiss_toasts();
  page.choose("Clip length", "60");
  EXPECT_TRUE(page.wait_toast("info", "Replay buffer restarted with the new settings.", 40s))
      << page.toasts().dump();
  EXPECT_TRUE(page.wait_buffer_running());
  EXPECT_FALSE(fs::exists(buffer_dir() / "marker"));

  // A shorter length is cut from the running buffer as it is.
  write_file(buffer_dir() / "marker", "x");
  page.dismiss_toasts();
  page.choose("Clip length", "15");
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(page.wait_toast("info", "restarted", 0ms)) << page.toasts().dump();
  EXPECT_TRUE(fs::exists(buffer_dir() / "marker"));
}

TEST_F(CapturePageTest, ABufferThatDiesTurnsTheSwitchOff) {
  auto app = start();
  Page page(*app);
  ASSERT_TRUE(page.turn_buffer_on()) << page.toasts().dump();
  int ffmpeg = child_ffmpeg(*app, "segment_list");
  ASSERT_GT(ffmpeg, 0) << "the buffer's ffmpeg runs under the program";
  ::kill(ffmpeg, SIGKILL);
  EXPECT_TRUE(page.wait_toast("error", "The replay buffer stopped unexpectedly", 20s))
      << page.toasts().dump();
  EXPECT_TRUE(page.wait_buffer_off(10s));
}

// A recording whose encoder ends on its own is finished and saved with what it holds.
TEST_F(CapturePageTest, ARecordingThatStopsIsSavedAnyway) {
  auto app = start();
  Page page(*app);
  ASSERT_TRUE(start_recording(page)) << page.toasts().dump();
  std::this_thread::sleep_for(3s);
  int ffmpeg = child_ffmpeg(*app, "matroska");
  ASSERT_GT(ffmpeg, 0) << "the recording's ffmpeg runs under the program";
  ::kill(ffmpeg, SIGTERM);
  EXPECT_TRUE(page.wait_toast("error", "The recording stopped unexpectedly", 20s))
      << page.toasts().dump();
  EXPECT_TRUE(page.wait_toast("info", "Recording saved (", 60s)) << page.toasts().dump();
  EXPECT_TRUE(page.find("Start recording"));
  EXPECT_TRUE(card_with_thumbnail(page, "Tolvecam Recording ", 20s));
}

// Right after a start the card says how much the buffer holds, and counts up.
TEST_F(CapturePageTest, TheBufferSaysHowMuchItHoldsUntilItIsFull) {
  auto app = start();
  Page page(*app);
  ASSERT_TRUE(page.turn_buffer_on()) << page.toasts().dump();
  EXPECT_TRUE(page.wait_for("/^Holding [0-9]+ s of 15 s \u00b7 "
                            "720p30$/.test(document.getElementById('buffer-status').textContent)"))
      << page.eval(kBufferStatus);
  page.screenshot("capture-buffer-filling.png");
  ASSERT_TRUE(page.wait_for(
      "document.getElementById('buffer-status').textContent.startsWith('Holding 3 s')", 30s))
      << page.eval(kBufferStatus);
  // A clip now holds at least what the card said, and less than a full buffer.
  page.click("Save clip");
  ASSERT_TRUE(page.wait_toast("info", "Clip saved (", 60s)) << page.toasts().dump();
  json seconds = page.eval("return Number(/\\((\\d+)s\\)/.exec(document.querySelector('#toasts "
                           ".toast .toast-message').textContent)[1]);");
  EXPECT_GE(seconds.get<int>(), 3) << seconds;
  EXPECT_LT(seconds.get<int>(), 15) << seconds;
  ASSERT_TRUE(page.wait_for(
      "document.getElementById('buffer-status').textContent === 'Keeping 15 s \u00b7 720p30'", 30s))
      << page.eval(kBufferStatus);
}

// Two quick clicks on Save clip are one press: one clip. While it is cut the button keeps its
// label and key, with the spinner beside them.
TEST_F(CapturePageTest, ADoubleClickOnSaveClipMakesOneClip) {
  FfmpegGate cut{"concat:"};  // only the cut reads a concatenation
  auto app = start(json::object(), {.env = {{"TCM_FFMPEG", cut.script()}}});
  Page page(*app);
  ASSERT_TRUE(page.turn_buffer_on()) << page.toasts().dump();
  ASSERT_TRUE(page.wait_for(
      "document.getElementById('buffer-status').textContent.startsWith('Holding 2 s')", 30s))
      << page.eval(kBufferStatus);
  page.dismiss_toasts();
  page.double_click(page.get("Save clip"));
  ASSERT_TRUE(wait_until([&] { return cut.reached(); }, 30s)) << page.toasts().dump();
  // Another press while the clip is cut, from the hotkey, joins that save too.
  ASSERT_EQ(run_command({"xdotool", "key", "F8"}).status, 0);
  ASSERT_TRUE(
      page.wait_for("document.getElementById('clip-button').getAttribute('aria-busy') === 'true'"));
  json layout = page.eval(R"JS(
    const b = document.getElementById('clip-button');
    const box = (e) => e.getBoundingClientRect();
    const shown = (e) => { const r = box(e); return r.width > 0 && r.height > 0 && getComputedStyle(e).color !== 'rgba(0, 0, 0, 0)'; };
    const apart = (a, c) => a.right <= c.left || c.right <= a.left;
    const spin = b.querySelector('.spin'), label = document.getElementById('clip-label'), key = document.getElementById('clip-kbd');
    return { label: label.textContent, key: key.textContent, shown: [spin, label, key].every(shown),
             apart: apart(box(spin), box(label)) && apart(box(label), box(key)) && apart(box(spin), box(key)),
             inside: [spin, label, key].every((e) => box(e).left >= box(b).left && box(e).right <= box(b).right) };
  )JS");
  EXPECT_EQ(layout, json({{"label", "Saving\u2026"},
                          {"key", "F8"},
                          {"shown", true},
                          {"apart", true},
                          {"inside", true}}));
  page.screenshot("capture-saving.png");
  cut.open();
  ASSERT_TRUE(page.wait_toast("info", "Clip saved (", 60s)) << page.toasts().dump();
  ASSERT_TRUE(page.wait_for(
      "document.getElementById('clip-button').getAttribute('aria-busy') === 'false'"));
  size_t clips = 0;
  for (const auto& e : fs::directory_iterator(home.clips_dir()))
    if (e.path().extension() == ".mp4") ++clips;
  EXPECT_EQ(clips, 1u);
  EXPECT_EQ(page.eval("return document.querySelectorAll('.clip-card').length;"), 1);
}

// A stop that the page hears while the start it asked for is still under way is handled once
// the start has answered: the recording it reports is finished and saved.
TEST_F(CapturePageTest, AStopBeforeTheStartsAnswerIsNotLost) {
  auto app = start();
  Page page(*app);
  ASSERT_TRUE(page.find("Clips"));
  page.dismiss_toasts();
  page.click("Start recording");
  // Delivered as the shell delivers events, in the same turn that sees the start under way.
  json delivered = page.eval(
      "const b = document.getElementById('record-button');"
      " if (!b.disabled || b.getAttribute('aria-label') !== 'Start recording') return false;"
      " window.__TOLVECAM_DELIVER__('capture:stopped', {what: 'recording'}); return true;");
  ASSERT_EQ(delivered, true) << record_button(page);
  EXPECT_TRUE(page.wait_toast("error", "The recording stopped unexpectedly", 30s))
      << page.toasts().dump();
  EXPECT_TRUE(page.wait_toast("info", "Recording saved (", 60s))
      << page.toasts().dump() << record_button(page);
  EXPECT_TRUE(page.find("Start recording"));
  EXPECT_EQ(
      app->invoke("capture_state"),
      json({{"ok", {{"bufferOn", false}, {"recording", false}, {"recordingStartedAt", nullptr}}}}));
}

// A stop of a capture the page did not count as running: the page asks the native side, which
// still holds the dead recording, and finishes it.
TEST_F(CapturePageTest, AStopThePageDidNotExpectIsCheckedWithTheNativeSide) {
  auto app = start();
  Page page(*app);
  ASSERT_TRUE(page.find("Clips"));
  page.dismiss_toasts();
  // Started behind the page's back, through the bridge.
  json started = app->invoke("record_start");
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  int ffmpeg = 0;
  ASSERT_TRUE(wait_until([&] { return (ffmpeg = child_ffmpeg(*app, "matroska")) > 0; }, 20s));
  const fs::path file =
      data_dir() / "recording-in-progress" /
      ("rec-" + std::to_string(started["ok"]["startedAt"].get<int64_t>()) + ".mkv");
  // Something worth saving first: a second of pictures at least.
  ASSERT_TRUE(wait_until(
      [&] {
        std::error_code ec;
        return fs::file_size(file, ec) > 200000 && !ec;
      },
      30s))
      << file;
  EXPECT_TRUE(page.find("Start recording", "", 0ms)) << "the page does not know of it";
  ::kill(ffmpeg, SIGTERM);
  EXPECT_TRUE(page.wait_toast("error", "The recording stopped unexpectedly", 30s))
      << page.toasts().dump();
  EXPECT_TRUE(page.wait_toast("info", "Recording saved (", 60s))
      << page.toasts().dump() << record_button(page);
  EXPECT_TRUE(page.find("Start recording"));
  EXPECT_EQ(app->invoke("capture_state")["ok"]["recording"], false);
  EXPECT_TRUE(card_with_thumbnail(page, "Tolvecam Recording ", 20s));
}

// Settings that restart the buffer say beforehand that its footage goes; while it restarts the
// clip hotkey says so instead of calling the buffer off.
TEST_F(CapturePageTest, ARestartIsAnnouncedAndTheClipHotkeyWaitsForIt) {
  FfmpegGate buffer{"segment_list"};
  auto app = start(json::object(), {.env = {{"TCM_FFMPEG", buffer.script()}}});
  Page page(*app);
  const char* note_shown = "Array.from(document.querySelectorAll('#page-settings "
                           ".restart-note')).map((n) => n.hidden ? '' : n.textContent)";
  page.click("Settings");
  EXPECT_EQ(page.eval(std::string("return ") + note_shown + ";"), json::array({"", ""}))
      << "nothing to clear while off";
  page.click("Clips");
  // The held encoder writes nothing, so the restart comes before the watchdog calls it stalled.
  ASSERT_TRUE(page.turn_buffer_on()) << page.toasts().dump();
  page.click("Settings");
  const std::string note = "The replay buffer is on: changing a setting here restarts it and "
                           "clears the footage it holds.";
  EXPECT_EQ(page.eval(std::string("return ") + note_shown + ";"), json::array({note, note}));
  page.screenshot("capture-restart-note.png");

  // The held buffer's encoder keeps the stop of the restart under way until the gate opens.
  page.choose("Frame rate", "60");
  ASSERT_TRUE(page.wait_for(
      "document.getElementById('buffer-status').textContent.startsWith('Restarting')", 20s))
      << page.eval(kBufferStatus);
  ASSERT_EQ(run_command({"xdotool", "key", "F8"}).status, 0);
  EXPECT_TRUE(page.wait_toast("error", "The replay buffer is restarting with the new settings."))
      << page.toasts().dump();
  EXPECT_FALSE(page.wait_toast("error", "The replay buffer is off", 0ms)) << page.toasts().dump();
  EXPECT_EQ(page.eval("return document.getElementById('buffer-status').textContent;"),
            "Restarting with new settings\u2026");
  buffer.open();
  EXPECT_TRUE(page.wait_toast("info", "Replay buffer restarted with the new settings.", 40s))
      << page.toasts().dump();
  EXPECT_TRUE(page.wait_buffer_running());
}

}  // namespace
}  // namespace tcm::test
