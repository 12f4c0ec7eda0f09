// The page in the real window, used as a player would: find controls by name, click, type.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>

#include "support/app_driver.hpp"
#include "support/fake_discord.hpp"
#include "support/key_holder.hpp"
#include "support/media_probe.hpp"
#include "support/page.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// An MP4 with picture and sound, its thumbnail and its metadata entry, as the library keeps them.
void make_clip(const fs::path& clips, const std::string& name, double seconds,
               const std::string& kind, std::time_t mtime) {
  fs::create_directories(clips / ".thumbs");
  ASSERT_TRUE(make_tone_mp4(clips / name, seconds, 440));
  auto thumb = run_command({"ffmpeg", "-loglevel", "error", "-ss", "1", "-i",
                            (clips / name).string(), "-frames:v", "1", "-vf", "scale=320:-2", "-y",
                            (clips / ".thumbs" / (name + ".jpg")).string()});
  ASSERT_EQ(thumb.status, 0);
  json meta = json::object();
  if (fs::exists(clips / ".tolvecam.json")) meta = json::parse(read_file(clips / ".tolvecam.json"));
  meta[name] = {{"duration", seconds}, {"kind", kind}};
  write_file(clips / ".tolvecam.json", meta.dump(2));
  utimbuf times{mtime, mtime};
  ::utime((clips / name).c_str(), &times);
}

// The visible controls of the window whose middle shows something else (a toast, say), so that
// a click there would not reach them; a control the content has scrolled away is not visible.
const char* kControlsUnderOtherThings = R"JS(
const covered = [];
for (const c of document.querySelectorAll('#app button, #app input, #app select')) {
  const r = c.getBoundingClientRect();
  if (!r.width || !r.height || getComputedStyle(c).visibility === 'hidden') continue;
  const x = r.left + r.width / 2, y = r.top + r.height / 2;
  const view = c.closest('.content') ? c.closest('.content').getBoundingClientRect()
                                     : { top: 0, bottom: innerHeight, left: 0, right: innerWidth };
  if (y < view.top || y > view.bottom || x < view.left || x > view.right) continue;
  const at = document.elementFromPoint(x, y);
  if (!at || !(at === c || c.contains(at) || (c.labels && Array.from(c.labels).some((l) => l.contains(at)))))
    covered.push((c.id || c.getAttribute('aria-label') || c.textContent.trim()) + ' under ' + (at ? at.className : 'nothing'));
}
return covered;
)JS";

class PageTest : public ::testing::Test {
 protected:
  XServer x{false};
  TempHome home;

  fs::path data_dir() { return home.home() / ".local/share" / TOLVECAM_BUNDLE_ID; }
  fs::path clips_dir() { return home.home() / "Documents/Tolvecam/Recordings"; }

  std::unique_ptr<AppDriver> start(std::map<std::string, std::string> env = {}) {
    auto app =
        std::make_unique<AppDriver>(AppDriver::Options{home.home(), std::move(env), "/dev/null"});
    app->wait_ready();
    return app;
  }

  // Gives the window the X server's keyboard focus, so keys typed on the keyboard reach it.
  static void focus_window() {
    auto found = run_command({"xdotool", "search", "--onlyvisible", "--name", "^Tolvecam$"});
    ASSERT_EQ(found.status, 0);
    std::string window = found.out.substr(0, found.out.find('\n'));
    ASSERT_EQ(run_command({"xdotool", "windowfocus", "--sync", window}).status, 0) << window;
  }
};

// The default build has no account server: the page skips the login screen.
TEST_F(PageTest, WithoutAnAccountServerTheAppOpensDirectly) {
  auto app = start();
  Page page(*app);
  ASSERT_TRUE(page.find("Clips"));
  EXPECT_FALSE(page.find("Sign in", "", 0ms));
  EXPECT_FALSE(page.find("Email", "", 0ms));
  EXPECT_FALSE(page.find("Sign out", "", 0ms)) << "nobody is signed in";
  // An empty library says how to make the first clip, with the hotkey and length in force.
  ASSERT_TRUE(page.wait_for("!document.getElementById('clips-empty').hidden"));
  auto empty =
      page.eval("return document.getElementById('clips-empty').textContent;").get<std::string>();
  EXPECT_NE(empty.find("F8"), std::string::npos) << empty;
  EXPECT_NE(empty.find("30 seconds"), std::string::npos) << empty;
  for (const char* name : {"Replay buffer", "Save clip", "Start recording", "Settings"}) {
    EXPECT_TRUE(page.find(name, "", 0ms)) << name;
  }
  page.screenshot("page-clips-empty.png");
}

TEST_F(PageTest, SettingsChangesAreWrittenAndShownAfterARestart) {
  {
    auto app = start();
    Page page(*app);
    page.click("Settings");
    ASSERT_TRUE(page.find("Clip length"));
    page.dismiss_toasts();
    page.choose("Clip length", "60");
    page.choose("Resolution", "720p");
    page.choose("Frame rate", "30");
    page.click("Microphone");
    page.click("System audio");
    page.click("Discord status");
    page.click("Start buffer automatically");

    page.click("Clip hotkey");
    page.press({keys::Control, keys::Shift, keys::F5});
    ASSERT_TRUE(
        page.wait_for("document.getElementById('set-clip-hotkey').value === 'Ctrl+Shift+F5'"));
    page.click("Record hotkey");
    page.press({keys::Alt, keys::Numpad7});
    ASSERT_TRUE(page.wait_for("document.getElementById('set-record-hotkey').value === 'Alt+num7'"))
        << page.property(page.get("Record hotkey"), "value");

    const std::string expected =
        "{\n  \"clipSeconds\": 60,\n  \"clipHotkey\": \"Ctrl+Shift+F5\",\n  \"recordHotkey\": "
        "\"Alt+num7\",\n"
        "  \"sourceId\": null,\n  \"autoStartBuffer\": true,\n  \"discordPresence\": false,\n"
        "  \"resolution\": \"720p\",\n  \"fps\": 30,\n  \"systemAudio\": false,\n  \"micAudio\": "
        "true\n}";
    EXPECT_TRUE(
        wait_until([&] { return read_file(data_dir() / "settings.json") == expected; }, 30s, 100ms))
        << read_file(data_dir() / "settings.json");
    // Escape leaves a hotkey as it was.
    page.click("Clip hotkey");
    page.press({keys::Escape});
    EXPECT_TRUE(
        page.wait_for("document.getElementById('set-clip-hotkey').value === 'Ctrl+Shift+F5'"));
    page.screenshot("page-settings.png");
    app->close_window();
    ASSERT_TRUE(app->wait_exit(30s).has_value());
  }
  auto app = start();
  Page page(*app);
  page.click("Settings");
  json shown = page.eval(
      "const v = (id) => { const e = document.getElementById(id); return e.type === 'checkbox' ? "
      "e.checked : e.value; };"
      "return [v('set-clip-seconds'), v('set-resolution'), v('set-fps'), v('set-mic-audio'), "
      "v('set-system-audio'),"
      " v('set-discord'), v('set-auto-start'), v('set-clip-hotkey'), v('set-record-hotkey')];");
  EXPECT_EQ(shown, json::array({"60", "720p", "30", true, false, false, true, "Ctrl+Shift+F5",
                                "Alt+num7"}));
  // The capture card shows the hotkeys in force.
  EXPECT_EQ(page.eval("return document.getElementById('clip-kbd').textContent;"), "Ctrl+Shift+F5");
}

TEST_F(PageTest, ClipsPageShowsThumbnailsAndPlaysWithSeeking) {
  const std::string older = "Tolvecam Clip 2026-01-02 10-00-00.mp4";
  const std::string newer = "Tolvecam Recording 2026-01-03 18-30-00.mp4";
  std::time_t now = std::time(nullptr);
  make_clip(clips_dir(), older, 12, "clip", now - 86400 * 3);
  make_clip(clips_dir(), newer, 6, "recording", now - 60);
  auto app = start();
  Page page(*app);

  auto card = page.find(older);
  ASSERT_TRUE(card);
  ASSERT_TRUE(page.find(newer));
  // Newest first, as the library answers.
  EXPECT_EQ(page.eval("return Array.from(document.querySelectorAll('.clip-card')).map(c => "
                      "c.getAttribute('aria-label'));"),
            json::array({newer, older}));
  // Every thumbnail comes through the asset URL and decodes.
  EXPECT_TRUE(page.wait_for("Array.from(document.querySelectorAll('.clip-card img')).every(i => "
                            "i.complete && i.naturalWidth === 320)"));
  EXPECT_EQ(page.text(*page.css(".duration-badge", card)), "0:12");
  EXPECT_EQ(page.text(*page.css(".kind-badge", page.get(newer))), "Recording");
  EXPECT_NE(page.text(*page.css(".clip-meta", card)).find("B · "), std::string::npos)
      << "size, then date";
  EXPECT_EQ(page.eval("return document.getElementById('clips-stats').textContent;")
                .get<std::string>()
                .find("1 clip · 1 recording · "),
            0u);
  page.screenshot("page-clips.png");

  page.click("Play", older);
  ASSERT_TRUE(page.find(older.substr(0, older.size() - 4), "", 5s))
      << "the player shows the clip's name";
  ASSERT_TRUE(page.wait_for("(() => { const v = document.getElementById('player-video');"
                            " return !v.paused && v.readyState >= 3 && v.currentTime > 0.2; })()",
                            30s))
      << page.eval("const v = document.getElementById('player-video'); const b = v.buffered;"
                   " return {src: v.src, error: v.error && v.error.code, readyState: v.readyState,"
                   " networkState: v.networkState, paused: v.paused, currentTime: v.currentTime,"
                   " buffered: Array.from({length: b.length}, (_, i) => [b.start(i), b.end(i)])};");
  // Seeking with the keyboard: two steps of five seconds forward.
  page.press({keys::ArrowRight});
  page.press({keys::ArrowRight});
  EXPECT_TRUE(page.wait_for("document.getElementById('player-video').currentTime >= 9.5", 10s))
      << page.eval("return document.getElementById('player-video').currentTime;");
  // And to a given point, as dragging the timeline does. The media pipeline may take a few
  // pictures more before the pause reaches it (seen: 3.133 on a loaded machine).
  page.eval("const v = document.getElementById('player-video'); v.pause(); v.currentTime = 3;");
  EXPECT_TRUE(page.wait_for(
      "(() => { const v = document.getElementById('player-video');"
      " return v.paused && !v.seeking && v.currentTime >= 2.95 && v.currentTime < 3.5; })()",
      10s))
      << page.eval("return document.getElementById('player-video').currentTime;");
  page.screenshot("page-player.png");
  page.click("Close player");
  EXPECT_TRUE(page.wait_for(
      "!document.getElementById('player').open && !document.getElementById('player-video').src"));
}

TEST_F(PageTest, RenameInPlaceAndDeleteWithConfirmation) {
  const std::string first = "Tolvecam Clip 2026-01-02 10-00-00.mp4";
  std::time_t now = std::time(nullptr);
  make_clip(clips_dir(), first, 3, "clip", now - 120);
  make_clip(clips_dir(), "Other.mp4", 3, "clip", now - 60);
  auto app = start();
  Page page(*app);
  ASSERT_TRUE(page.find(first));
  page.dismiss_toasts();

  // The name turns into a field holding the name without its extension, all selected.
  page.click("Rename", first);
  ASSERT_TRUE(page.find("New name", first));
  page.keys("Ace clutch");
  page.press({keys::Enter});
  ASSERT_TRUE(page.find("Ace clutch.mp4")) << page.toasts().dump();
  EXPECT_TRUE(fs::exists(clips_dir() / "Ace clutch.mp4"));
  EXPECT_FALSE(fs::exists(clips_dir() / first));
  EXPECT_TRUE(fs::exists(clips_dir() / ".thumbs" / "Ace clutch.mp4.jpg"));
  EXPECT_TRUE(page.wait_for(
      "(() => { const c = Array.from(document.querySelectorAll('.clip-card'))"
      ".find(c => c.getAttribute('aria-label') === 'Ace clutch.mp4');"
      " const i = c && c.querySelector('img'); return i && i.complete && i.naturalWidth > 0; })()"))
      << "the renamed clip keeps its thumbnail";

  // A name that is taken: the error shows and the field stays for another try; Escape gives up.
  page.click("Rename", "Ace clutch.mp4");
  ASSERT_TRUE(page.find("New name", "Ace clutch.mp4"));
  page.keys("Other");
  page.press({keys::Enter});
  EXPECT_TRUE(page.wait_toast("error", "a clip with that name already exists"))
      << page.toasts().dump();
  EXPECT_TRUE(page.find("New name", "Ace clutch.mp4", 0ms));
  page.press({keys::Escape});
  EXPECT_TRUE(page.wait_for("!document.querySelector('.rename-input')"));
  EXPECT_TRUE(fs::exists(clips_dir() / "Ace clutch.mp4"));
  EXPECT_TRUE(fs::exists(clips_dir() / "Other.mp4"));
  page.dismiss_toasts();

  // Deleting asks first; Cancel keeps the clip.
  page.click("Delete", "Other.mp4");
  ASSERT_TRUE(page.find("Delete clip?"));
  page.screenshot("page-delete-confirm.png");
  page.click("Cancel", "Delete clip?");
  EXPECT_TRUE(page.wait_for("!document.getElementById('confirm').open"));
  EXPECT_TRUE(fs::exists(clips_dir() / "Other.mp4"));
  page.click("Delete", "Other.mp4");
  page.click("Delete", "Delete clip?");
  EXPECT_TRUE(page.wait_for("!Array.from(document.querySelectorAll('.clip-card'))"
                            ".some(c => c.getAttribute('aria-label') === 'Other.mp4')"));
  EXPECT_FALSE(fs::exists(clips_dir() / "Other.mp4"));
  EXPECT_FALSE(fs::exists(clips_dir() / ".thumbs" / "Other.mp4.jpg"));
  EXPECT_TRUE(fs::exists(clips_dir() / "Ace clutch.mp4"));

  // With no file manager here, showing a clip in its folder or the folder itself says why.
  page.dismiss_toasts();
  page.click("Show in folder", "Ace clutch.mp4");
  EXPECT_TRUE(page.wait_toast(
      "error",
      "Couldn't show the clip in a file manager: no file manager is set up on this desktop"))
      << page.toasts().dump();
  page.click("Open clips folder");
  EXPECT_TRUE(page.wait_toast(
      "error", "Couldn't open the clips folder: no file manager is set up on this desktop"))
      << page.toasts().dump();
}

// The texts below a selector that their boxes cut off.
const char* kCutTexts = R"JS(
return Array.from(document.querySelector(arguments[0]).querySelectorAll('span'))
  .filter((e) => e.childElementCount === 0 && e.textContent && e.getClientRects().length &&
                 (e.scrollWidth > e.clientWidth + 0.5 || e.scrollHeight > e.clientHeight + 0.5))
  .map((e) => e.textContent);
)JS";
// Name and detail of each option of a source list.
const char* kSourceTexts = R"JS(
return Array.from(document.querySelector(arguments[0]).querySelectorAll('.source-option-text'))
  .map((t) => Array.from(t.children).map((c) => c.textContent));
)JS";

// The screens to capture, with their pictures, chosen in the settings and from the capture card.
TEST(PageSources, PickingAScreenStoresItsId) {
  XServer x;  // two monitors
  TempHome home;
  fs::path settings = home.home() / ".local/share" / TOLVECAM_BUNDLE_ID / "settings.json";
  AppDriver app(AppDriver::Options{home.home(), {}, "/dev/null"});
  app.wait_ready();
  Page page(app);
  page.click("Settings");
  const std::string first = "Screen 1 \xC2\xB7 1920\xC3\x97"
                            "1080";
  const std::string second = "Screen 2 \xC2\xB7 1920\xC3\x97"
                             "1080";
  ASSERT_TRUE(page.find(first, "Source", 20s));
  ASSERT_TRUE(page.find(second, "Source"));
  EXPECT_EQ(page.property(page.get("Automatic", "Source"), "ariaChecked"), "true");
  EXPECT_TRUE(page.wait_for("Array.from(document.querySelectorAll('#source-list img'))"
                            ".filter(i => i.complete && i.naturalWidth === 320).length === 3"))
      << "each screen, and Automatic for the first, shows its picture";

  // At the window's first size every screen shows its name and size whole, here and on the
  // capture card.
  json texts = page.eval(kSourceTexts, json::array({"#source-list"}));
  ASSERT_EQ(texts.size(), 3u) << texts;
  EXPECT_EQ(texts[0], json::array({"Automatic", "The first screen"}));
  EXPECT_EQ(texts[1], json::array({"Screen 1", "1920\xC3\x97"
                                               "1080"}));
  EXPECT_EQ(texts[2], json::array({"Screen 2", "1920\xC3\x97"
                                               "1080"}));
  EXPECT_EQ(page.eval(kCutTexts, json::array({"#source-list"})), json::array());
  page.click("Clips");
  EXPECT_EQ(page.eval("return document.getElementById('source-chip-meta').textContent;"),
            "First screen \xC2\xB7 1920\xC3\x97"
            "1080");
  EXPECT_EQ(page.eval(kCutTexts, json::array({"#source-chip"})), json::array());
  page.screenshot("page-source-chip.png");
  page.click("Settings");

  page.click(second, "Source");
  EXPECT_TRUE(
      page.wait_for("document.getElementById('settings-saved').classList.contains('show')"));
  EXPECT_NE(read_file(settings).find("\"sourceId\": \"screen:1\""), std::string::npos)
      << read_file(settings);
  EXPECT_EQ(page.property(page.get(second, "Source"), "ariaChecked"), "true");
  EXPECT_EQ(page.property(page.get("Automatic", "Source"), "ariaChecked"), "false");
  page.screenshot("page-settings-sources.png");

  // The capture card names the chosen screen and offers the same choice.
  page.click("Clips");
  EXPECT_EQ(page.eval("return document.getElementById('source-chip-name').textContent;"),
            "Screen 2");
  page.click("Choose source");
  ASSERT_TRUE(page.find(first, "Capture source"));
  page.screenshot("page-source-dialog.png");
  page.click(first, "Capture source");
  EXPECT_TRUE(page.wait_for("!document.getElementById('source-dialog').open"));
  EXPECT_TRUE(
      page.wait_for("document.getElementById('source-chip-name').textContent === 'Screen 1'"));
  EXPECT_NE(read_file(settings).find("\"sourceId\": \"screen:0\""), std::string::npos)
      << read_file(settings);
}

// Hotkeys reach the page from anywhere on the desktop, also one recorded on the settings page.
TEST_F(PageTest, HotkeysRecordedOnThePageWorkSystemWide) {
  auto app = start();
  Page page(*app);
  ASSERT_TRUE(page.find("Clips"));
  page.dismiss_toasts();
  const std::string buffer_off = "The replay buffer is off";
  ASSERT_EQ(run_command({"xdotool", "key", "F8"}).status, 0);
  EXPECT_TRUE(page.wait_toast("error", buffer_off)) << page.toasts().dump();
  page.dismiss_toasts();

  page.click("Settings");
  page.click("Clip hotkey");
  page.press({keys::Alt, keys::Numpad7});
  ASSERT_TRUE(page.wait_for("document.getElementById('set-clip-hotkey').value === 'Alt+num7'"));
  ASSERT_TRUE(page.wait_for("document.getElementById('clip-kbd').textContent === 'Alt+num7'"));
  ASSERT_EQ(run_command({"xdotool", "key", "F8"}).status, 0);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(page.toasts(), json::array()) << "F8 is no longer the clip hotkey";
  ASSERT_EQ(run_command({"xdotool", "key", "alt+KP_7"}).status, 0);
  EXPECT_TRUE(page.wait_toast("error", buffer_off)) << page.toasts().dump();
}

const char* kRecordHotkeyValue = "return document.getElementById('set-record-hotkey').value;";
const char* kHotkeyHint = "return document.getElementById('hotkey-hint').textContent;";

// The hotkey fields as a player fills them, with keys from the X server's keyboard: every held
// modifier counts, Super too; a key that types text alone is refused with the reason.
TEST_F(PageTest, HotkeyFieldsKeepEveryModifierAndRefuseABareLetter) {
  auto app = start();
  Page page(*app);
  ASSERT_TRUE(page.find("Clips"));
  page.dismiss_toasts();
  focus_window();
  page.click("Settings");

  page.click("Record hotkey");
  ASSERT_TRUE(page.wait_for(
      "document.getElementById('set-record-hotkey').classList.contains('recording')"));
  ASSERT_EQ(run_command({"xdotool", "key", "super+r"}).status, 0);
  ASSERT_TRUE(page.wait_for("document.getElementById('set-record-hotkey').value === 'Super+R'"))
      << page.eval(kRecordHotkeyValue);
  EXPECT_TRUE(wait_until(
      [&] {
        return read_file(data_dir() / "settings.json").find("\"recordHotkey\": \"Super+R\"") !=
               std::string::npos;
      },
      15s, 50ms))
      << read_file(data_dir() / "settings.json");
  ASSERT_TRUE(page.wait_for("document.getElementById('record-kbd').textContent === 'Super+R'"));

  // Every modifier at once, in the grammar's order whatever order they went down in.
  page.click("Clip hotkey");
  ASSERT_TRUE(
      page.wait_for("document.getElementById('set-clip-hotkey').classList.contains('recording')"));
  ASSERT_EQ(run_command({"xdotool", "key", "super+shift+alt+ctrl+F6"}).status, 0);
  ASSERT_TRUE(page.wait_for(
      "document.getElementById('set-clip-hotkey').value === 'Ctrl+Alt+Shift+Super+F6'"))
      << page.eval("return document.getElementById('set-clip-hotkey').value;");
  EXPECT_TRUE(page.wait_for("(() => { const f = document.getElementById('set-clip-hotkey'); return "
                            "f.scrollWidth <= f.clientWidth; })()"))
      << "the whole combination fits its field";
  page.screenshot("page-hotkey-all-modifiers.png");

  // A bare letter, and Shift with a letter, type text: refused with the reason, nothing stored.
  const std::string before = read_file(data_dir() / "settings.json");
  page.click("Record hotkey");
  ASSERT_TRUE(page.wait_for(
      "document.getElementById('set-record-hotkey').classList.contains('recording')"));
  ASSERT_EQ(run_command({"xdotool", "key", "a"}).status, 0);
  ASSERT_TRUE(page.wait_for(
      "document.getElementById('hotkey-hint').textContent.startsWith('A types text')"))
      << page.eval(kHotkeyHint);
  EXPECT_EQ(page.eval(kHotkeyHint), "A types text, and a hotkey takes its key from every program. "
                                    "Hold Ctrl, Alt or Super with it.");
  EXPECT_EQ(page.property(page.get("Record hotkey"), "ariaInvalid"), "true");
  page.screenshot("page-hotkey-refused.png");
  ASSERT_EQ(run_command({"xdotool", "key", "shift+b"}).status, 0);
  ASSERT_TRUE(page.wait_for(
      "document.getElementById('hotkey-hint').textContent.startsWith('Shift+B types text')"))
      << page.eval(kHotkeyHint);
  // The field still waits: a combination with Ctrl is taken.
  ASSERT_EQ(run_command({"xdotool", "key", "ctrl+b"}).status, 0);
  ASSERT_TRUE(page.wait_for("document.getElementById('set-record-hotkey').value === 'Ctrl+B'"))
      << page.eval(kRecordHotkeyValue);
  EXPECT_TRUE(page.wait_for("document.getElementById('hotkey-hint').textContent === 'Click a "
                            "field, then press the keys. Esc cancels.'"));
  EXPECT_TRUE(wait_until(
      [&] {
        return read_file(data_dir() / "settings.json").find("\"recordHotkey\": \"Ctrl+B\"") !=
               std::string::npos;
      },
      15s, 50ms));
  EXPECT_NE(before.find("\"recordHotkey\": \"Super+R\""), std::string::npos)
      << "the refused keys stored nothing";
}

// While a field waits for keys, the keys of the hotkeys reach it instead of firing; one that the
// other action holds is refused with that action's name. Afterwards the hotkeys work again.
TEST_F(PageTest, AFieldWaitingForKeysGetsThemInsteadOfTheHotkeys) {
  write_file(data_dir() / "settings.json",
             R"({"clipHotkey": "Ctrl+Shift+K", "discordPresence": false})");
  auto app = start();
  Page page(*app);
  ASSERT_TRUE(page.find("Clips"));
  page.dismiss_toasts();
  const std::string buffer_off = "The replay buffer is off";
  // Before: the clip hotkey fires from anywhere.
  ASSERT_EQ(run_command({"xdotool", "key", "ctrl+shift+k"}).status, 0);
  ASSERT_TRUE(page.wait_toast("error", buffer_off)) << page.toasts().dump();
  page.dismiss_toasts();

  focus_window();
  page.click("Settings");
  page.click("Record hotkey");
  // The field is marked once the native side has let the hotkeys go; a grab that still held
  // them would keep every key below from the window.
  ASSERT_TRUE(
      page.wait_for("document.getElementById('set-record-hotkey').dataset.keysFree === '1'"));
  ASSERT_EQ(run_command({"xdotool", "key", "ctrl+shift+k"}).status, 0);
  ASSERT_TRUE(page.wait_for(
      "document.getElementById('hotkey-hint').textContent.startsWith('Ctrl+Shift+K already')"))
      << page.eval(kHotkeyHint) << " / " << page.eval(kRecordHotkeyValue);
  EXPECT_EQ(page.eval(kHotkeyHint),
            "Ctrl+Shift+K already saves clips. Choose another combination.");
  EXPECT_EQ(page.eval(kRecordHotkeyValue), "Ctrl+Shift+K");
  page.screenshot("page-hotkey-held-by-clip.png");
  // F9, the record hotkey itself, is a key like any other for the field.
  ASSERT_EQ(run_command({"xdotool", "key", "F9"}).status, 0);
  ASSERT_TRUE(page.wait_for("document.getElementById('set-record-hotkey').value === 'F9'"))
      << page.eval(kRecordHotkeyValue);
  EXPECT_TRUE(page.wait_for(
      "!document.getElementById('set-record-hotkey').classList.contains('recording')"));
  EXPECT_EQ(page.eval("const b = document.getElementById('record-button'); return "
                      "[b.getAttribute('aria-label'), b.disabled];"),
            json::array({"Start recording", false}))
      << "F9 started no recording";
  EXPECT_EQ(page.toasts(), json::array()) << "Ctrl+Shift+K saved no clip";

  // The field is done: once they are taken again, the hotkeys fire again.
  ASSERT_TRUE(
      page.wait_for("!('keysFree' in document.getElementById('set-record-hotkey').dataset)"));
  ASSERT_EQ(run_command({"xdotool", "key", "ctrl+shift+k"}).status, 0);
  EXPECT_TRUE(page.wait_toast("error", buffer_off)) << page.toasts().dump();
}

// Enter, Enter on a delete keeps the clip: the dialog opens on Cancel.
TEST_F(PageTest, EnterOnTheDeleteDialogKeepsTheClip) {
  const std::string name = "Tolvecam Clip 2026-01-02 10-00-00.mp4";
  make_clip(clips_dir(), name, 2, "clip", std::time(nullptr) - 60);
  auto app = start();
  Page page(*app);
  ASSERT_TRUE(page.find(name));
  page.dismiss_toasts();
  page.click("Delete", name);
  ASSERT_TRUE(page.find("Delete clip?"));
  EXPECT_EQ(page.eval("return document.activeElement.textContent.trim();"), "Cancel");
  page.press({keys::Enter});
  ASSERT_TRUE(page.wait_for("!document.getElementById('confirm').open"));
  // The focus is back on the card's Delete: the second Enter asks again.
  page.press({keys::Enter});
  ASSERT_TRUE(page.wait_for("document.getElementById('confirm').open"));
  page.press({keys::Enter});
  ASSERT_TRUE(page.wait_for("!document.getElementById('confirm').open"));
  EXPECT_TRUE(fs::exists(clips_dir() / name));
  EXPECT_TRUE(page.find(name, "", 0ms));
}

// A toast from the native side shows with its kind: here another copy of the program holds F8,
// and changing the record hotkey registers both again.
TEST_F(PageTest, NativeToastsShowWithTheirKind) {
  fs::path other_home = home.root() / "other-home";
  fs::path other_runtime = home.root() / "other-run";
  fs::create_directories(other_home);
  fs::create_directories(other_runtime);
  fs::permissions(other_runtime, fs::perms::owner_all, fs::perm_options::replace);
  // The other copy takes its hotkeys after its window shows and before it connects to Discord.
  FakeDiscord discord(other_runtime / "discord-ipc-0");
  Child other({"dbus-run-session", "--", TOLVECAM_EXE},
              {{"HOME", other_home.string()},
               {"XDG_RUNTIME_DIR", other_runtime.string()},
               {"NO_AT_BRIDGE", "1"},
               {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
              "/dev/null", true);
  ASSERT_TRUE(discord.wait_until([](const auto& frames) { return !frames.empty(); }, 60s))
      << "the other copy never finished its start";
  auto app = start();
  Page page(*app);
  ASSERT_TRUE(page.find("Clips"));
  page.dismiss_toasts();
  page.click("Settings");
  page.click("Record hotkey");
  page.press({keys::Shift, keys::F5});
  ASSERT_TRUE(page.wait_for("document.getElementById('set-record-hotkey').value === 'Shift+F5'"));
  EXPECT_TRUE(page.wait_toast("error", "Couldn't use F8 for saving clips. Another app may own it."))
      << page.toasts().dump();
  EXPECT_EQ(page.eval("return document.querySelector('#toasts .toast').getAttribute('role');"),
            "alert");
}

// Commands that fail (here: no ffmpeg to run) show their error as a toast and the page goes on.
TEST_F(PageTest, FailingCommandsShowToastsAndLeaveThePageWorking) {
  auto app = start({{"TCM_FFMPEG", "/nonexistent/ffmpeg"}});
  Page page(*app);
  page.click("Replay buffer");
  EXPECT_TRUE(page.wait_toast("error", "Couldn't start the replay buffer")) << page.toasts().dump();
  EXPECT_TRUE(page.wait_buffer_off());
  page.click("Start recording");
  EXPECT_TRUE(page.wait_toast("error", "recording")) << page.toasts().dump();
  EXPECT_TRUE(page.find("Start recording")) << "the record button is back to its idle state";
  page.click("Save clip");
  EXPECT_TRUE(
      page.wait_for("document.querySelectorAll('#toasts .toast[data-kind=error]').length >= 3"))
      << page.toasts().dump();
  page.screenshot("page-error-toasts.png");
  EXPECT_EQ(page.eval(kControlsUnderOtherThings), json::array()) << page.toasts().dump();
  page.click("Settings");
  EXPECT_TRUE(page.find("Clip length"));
  // The toasts stay; every control is still in the open and takes its click.
  ASSERT_GE(page.toasts().size(), 3u);
  EXPECT_EQ(page.eval(kControlsUnderOtherThings), json::array()) << page.toasts().dump();
  page.screenshot("page-settings-with-toasts.png");
  page.click("Microphone");
  EXPECT_TRUE(page.wait_for("document.getElementById('set-mic-audio').checked"));
  EXPECT_TRUE(wait_until(
      [&] {
        return read_file(data_dir() / "settings.json").find("\"micAudio\": true") !=
               std::string::npos;
      },
      15s, 50ms));
}

}  // namespace
}  // namespace tcm::test

namespace tcm::test {
namespace {

// A toast sent while the program starts, before the page listens, still reaches the user: here
// the one for a hotkey that another program holds.
TEST(PageStartToasts, ARefusedHotkeyAtStartIsShown) {
  XServer x{false};
  TempHome home;
  KeyHolder other;
  ASSERT_TRUE(other.grab(XK_F8));
  AppDriver app(AppDriver::Options{home.home(), {}, "/dev/null"});
  app.wait_ready();
  Page page(app);
  EXPECT_TRUE(page.wait_toast("error", "Couldn't use F8 for saving clips. Another app may own it."))
      << page.toasts().dump();
  json shown = page.toasts();
  EXPECT_EQ(shown.size(), 1u) << shown.dump() << ": F9 is free, so only F8 is refused";
}

}  // namespace
}  // namespace tcm::test
