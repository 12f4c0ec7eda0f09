// A hotkey recorded on the page fires on the key the user pressed, on French and German
// keyboards, where letters sit at other places than on the US keyboard.
#include <gtest/gtest.h>

#include "support/app_driver.hpp"
#include "support/hotkey_scripts.hpp"
#include "support/page.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string HOTKEYS_SEEN = hotkeys_seen_script(10000);

// Presses and releases Ctrl with the key of this X keycode, wherever the layout puts its letter
// (a letter alone types text and is no hotkey).
void press_keycode(int keycode) {
  ASSERT_EQ(run_command({"xdotool", "key", "ctrl+" + std::to_string(keycode)}).status, 0)
      << keycode;
}

TEST(HotkeyLayouts, ALetterRecordedOnThePageFiresOnThatKey) {
  struct Case {
    const char* layout;
    int pressed;        // the key pressed while recording
    const char* shown;  // what its keycap says on that layout
    int other;          // where that letter sits on a US keyboard
    const char* other_shown;
  };
  // Keycodes: 24 and 38 are US Q and A, which AZERTY swaps; 29 and 52 are US Y and Z, which
  // QWERTZ swaps.
  for (const Case& c :
       {Case{"fr", 24, "Ctrl+A", 38, "Ctrl+Q"}, Case{"de", 29, "Ctrl+Z", 52, "Ctrl+Y"}}) {
    SCOPED_TRACE(c.layout);
    XServer x{false};
    ASSERT_EQ(run_command({"setxkbmap", "-display", x.display(), c.layout}).status, 0);
    TempHome home;
    AppDriver app(AppDriver::Options{home.home(), {}, "/dev/null"});
    app.wait_ready();
    Page page(app);
    page.click("Settings");
    // The other letter's key is the record hotkey: a press there must not save a clip.
    json set = app.invoke("settings_set", {{"patch", {{"recordHotkey", c.other_shown}}}});
    ASSERT_TRUE(set.contains("ok")) << set.dump();

    // The key goes through the X server as a keyboard's would, to the focused window.
    auto window =
        run_command({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app.app_pid())});
    ASSERT_EQ(window.status, 0);
    ASSERT_EQ(run_command(
                  {"xdotool", "windowfocus", "--sync", window.out.substr(0, window.out.find('\n'))})
                  .status,
              0);
    page.click("Clip hotkey");
    ASSERT_TRUE(
        page.wait_for("document.getElementById('set-clip-hotkey').dataset.keysFree === '1'"));
    press_keycode(c.pressed);
    ASSERT_TRUE(page.wait_for(
        std::string("document.getElementById('set-clip-hotkey').value === '") + c.shown + "'"))
        << page.property(page.get("Clip hotkey"), "value");
    ASSERT_TRUE(page.wait_for(std::string("document.getElementById('clip-kbd').textContent === '") +
                              c.shown + "'"));
    // The field marks when the native side has taken the hotkeys in force again.
    ASSERT_TRUE(
        page.wait_for("!('keysFree' in document.getElementById('set-clip-hotkey').dataset)"));
    json got = app.invoke("settings_get");
    ASSERT_EQ(got["ok"]["clipHotkey"], c.shown) << got.dump();

    ASSERT_EQ(app.execute_async(kListenHotkeys), true);
    press_keycode(c.other);
    press_keycode(c.pressed);
    EXPECT_EQ(app.execute_async(HOTKEYS_SEEN, json::array({2})),
              json::array({"hotkey:record", "hotkey:clip"}));
    page.screenshot(std::string("hotkey-layout-") + c.layout + ".png");
    app.close_window();
    ASSERT_TRUE(app.wait_exit(30s).has_value());
  }
}

}  // namespace
}  // namespace tcm::test
