// The hotkeys against a real X server: grabs made on a running GLib main loop, keys pressed with
// xdotool.
#include <X11/keysym.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <atomic>
#include <thread>

#include "app/hotkeys.hpp"
#include "app/settings_commands.hpp"
#include "platform/shortcuts/global_shortcuts.hpp"
#include "support/key_holder.hpp"
#include "support/main_loop.hpp"
#include "support/recorder.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

using namespace std::chrono_literals;

using test::MainLoop;
using OtherClient = test::KeyHolder;

struct HotkeyRig {
  test::XServer x;
  MainLoop loop;
  test::Recorder rec;
  AppHandle app;
  // Every grab made or dropped, counted on the way to the real facility.
  std::atomic<int> registrations{0};
  std::atomic<int> unregistrations{0};
  HotkeyRig() {
    app = rec.handle();
    install_global_shortcuts(app);
    app.register_shortcut = [this, real = app.register_shortcut](const std::string& accel,
                                                                 std::function<void(bool)> handler) {
      ++registrations;
      return real(accel, std::move(handler));
    };
    app.unregister_all_shortcuts = [this, real = app.unregister_all_shortcuts] {
      ++unregistrations;
      real();
    };
  }
  ~HotkeyRig() { unregister_all_global_shortcuts(); }

  void press(const std::string& keys) {
    ASSERT_EQ(test::run_command({"xdotool", "key", keys}).status, 0) << keys;
  }
  size_t count(const std::string& event) { return rec.events_named(event).size(); }
  // Lets events that should not come have their chance to arrive.
  void settle() { std::this_thread::sleep_for(300ms); }
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (auto& e : rec.events_named("toast")) out.push_back(e.payload["message"]);
    return out;
  }
};

TEST(GlobalHotkeys, EachPressEmitsItsEventOnce) {
  HotkeyRig rig;
  register_hotkeys(rig.app, Settings{});
  EXPECT_TRUE(rig.toasts().empty());

  rig.press("F8");
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:clip", 1, 5s));
  rig.press("F9");
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:record", 1, 5s));
  rig.settle();
  EXPECT_EQ(rig.count("hotkey:clip"), 1u);
  EXPECT_EQ(rig.count("hotkey:record"), 1u);

  // Grabs hold whatever NumLock and CapsLock say.
  rig.press("Num_Lock");
  rig.press("F8");
  rig.press("Caps_Lock");
  rig.press("F8");
  rig.press("Num_Lock");
  rig.press("F8");
  rig.press("Caps_Lock");
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:clip", 4, 5s));
  rig.settle();
  EXPECT_EQ(rig.count("hotkey:clip"), 4u);
  EXPECT_EQ(rig.count("hotkey:record"), 1u);
  EXPECT_EQ(rig.rec.events().size(), 5u);
}

TEST(GlobalHotkeys, HoldingTheKeyDownEmitsOnce) {
  HotkeyRig rig;
  register_hotkeys(rig.app, Settings{});
  ASSERT_EQ(test::run_command({"xdotool", "keydown", "F8", "sleep", "1.2", "keyup", "F8"}).status, 0);
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:clip", 1, 5s));
  rig.settle();
  EXPECT_EQ(rig.count("hotkey:clip"), 1u);
}

TEST(GlobalHotkeys, ModifiersAndKeypadDigitsMatchExactly) {
  HotkeyRig rig;
  Settings s;
  s.clipHotkey = "Ctrl+Shift+F8";
  s.recordHotkey = "num1";
  register_hotkeys(rig.app, s);
  EXPECT_TRUE(rig.toasts().empty());

  rig.press("F8");  // without its modifiers: not ours
  rig.press("ctrl+F8");
  rig.press("ctrl+shift+F8");
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:clip", 1, 5s));
  rig.press("KP_1");
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:record", 1, 5s));
  rig.settle();
  EXPECT_EQ(rig.count("hotkey:clip"), 1u);
  EXPECT_EQ(rig.count("hotkey:record"), 1u);
}

TEST(GlobalHotkeys, KeyHeldByAnotherClientIsRefusedWithOneToast) {
  HotkeyRig rig;
  OtherClient other;
  // Only the plain variant is held: a partial conflict still refuses the hotkey.
  ASSERT_TRUE(other.grab(XK_F8));
  register_hotkeys(rig.app, Settings{});
  EXPECT_EQ(rig.toasts(), std::vector<std::string>{
                              "Couldn't use F8 for saving clips. Another app may own it."});
  auto toast = rig.rec.events_named("toast");
  ASSERT_EQ(toast.size(), 1u);
  EXPECT_EQ(toast[0].payload.dump(),
            R"({"kind":"error","message":"Couldn't use F8 for saving clips. Another app may own it."})");

  rig.press("F9");
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:record", 1, 5s));
  rig.press("F8");
  rig.settle();
  EXPECT_EQ(rig.count("hotkey:clip"), 0u);

  // The variants that were granted before the refusal were given back.
  OtherClient third;
  EXPECT_TRUE(third.grab(XK_F8, XCB_MOD_MASK_LOCK));
}

TEST(GlobalHotkeys, SameShortcutUnderTwoTextsIsRefusedTheSecondTime) {
  HotkeyRig rig;
  Settings s;
  s.clipHotkey = "Numpad1";
  s.recordHotkey = "num1";
  register_hotkeys(rig.app, s);
  EXPECT_EQ(rig.toasts(),
            std::vector<std::string>{"Couldn't use num1 for recording. Another app may own it."});
  rig.press("KP_1");
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:clip", 1, 5s));
  rig.settle();
  EXPECT_EQ(rig.count("hotkey:record"), 0u);
}

TEST(GlobalHotkeys, ChangingAHotkeyInTheSettingsMovesTheGrab) {
  HotkeyRig rig;
  test::TempHome home;
  AppState state;
  state.data_dir = home.data_dir();
  state.clips_dir = home.clips_dir();
  register_hotkeys(rig.app, Settings{});

  auto answer = settings_set(state, rig.app, {{"clipHotkey", "Alt+F7"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(rig.toasts().empty());

  rig.press("alt+F7");
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:clip", 1, 5s));
  rig.press("F8");
  rig.press("F9");
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:record", 1, 5s));
  rig.settle();
  EXPECT_EQ(rig.count("hotkey:clip"), 1u);

  // F8 is free again for other programs.
  OtherClient other;
  EXPECT_TRUE(other.grab(XK_F8));
  EXPECT_FALSE(other.grab(XK_F9));

  // Setting a text it already has, or changing something else, touches nothing: no grab is
  // dropped or made again (a key another program holds would be refused anew each time), the
  // grab stays, no toast.
  const int registered = rig.registrations, unregistered = rig.unregistrations;
  ASSERT_GT(registered, 0);
  ASSERT_TRUE(settings_set(state, rig.app, {{"clipHotkey", "Alt+F7"}}).ok());
  ASSERT_TRUE(settings_set(state, rig.app, {{"clipSeconds", 60}, {"recordHotkey", "F9"}}).ok());
  EXPECT_EQ(rig.registrations, registered);
  EXPECT_EQ(rig.unregistrations, unregistered);
  rig.press("alt+F7");
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:clip", 2, 5s));
  EXPECT_TRUE(rig.toasts().empty());
}


// While a hotkey field of the page waits for keys the grabs are let go, so the keys reach the
// window; a hotkey changed meanwhile is taken when the pause ends, and only then.
TEST(GlobalHotkeys, APauseLetsTheKeysGoAndItsEndTakesTheKeysInForce) {
  HotkeyRig rig;
  test::TempHome home;
  AppState state;
  state.data_dir = home.data_dir();
  state.clips_dir = home.clips_dir();
  register_hotkeys(rig.app, Settings{});

  ASSERT_TRUE(hotkeys_pause(state, rig.app, true).ok());
  {
    OtherClient other;
    EXPECT_TRUE(other.grab(XK_F8)) << "F8 is let go during the pause";
    EXPECT_TRUE(other.grab(XK_F9)) << "F9 is let go during the pause";
  }
  const int registered = rig.registrations;
  ASSERT_TRUE(settings_set(state, rig.app, {{"clipHotkey", "Alt+F7"}}).ok());
  ASSERT_TRUE(hotkeys_pause(state, rig.app, true).ok());
  EXPECT_EQ(rig.registrations, registered) << "nothing is grabbed while paused";
  rig.press("alt+F7");

  ASSERT_TRUE(hotkeys_pause(state, rig.app, false).ok());
  rig.press("alt+F7");
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:clip", 1, 5s));
  rig.press("F9");
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:record", 1, 5s));
  EXPECT_EQ(rig.count("hotkey:clip"), 1u) << "the press during the pause fired nothing";
  OtherClient other;
  EXPECT_TRUE(other.grab(XK_F8)) << "the old clip hotkey stays free";
  EXPECT_TRUE(rig.toasts().empty());
  // A second end of the pause grabs nothing again.
  const int after = rig.registrations;
  ASSERT_TRUE(hotkeys_pause(state, rig.app, false).ok());
  EXPECT_EQ(rig.registrations, after);
}


// A letter hotkey means the key that types the letter: when the user switches from a US to a
// French keyboard, A and Q swap places and the hotkeys go with their letters.
TEST(GlobalHotkeys, LetterHotkeysFollowALayoutChange) {
  HotkeyRig rig;
  Settings s;
  s.clipHotkey = "A";
  s.recordHotkey = "Q";
  register_hotkeys(rig.app, s);
  ASSERT_TRUE(rig.toasts().empty());
  rig.press("38");  // A on a US keyboard
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:clip", 1, 5s));

  ASSERT_EQ(test::run_command({"setxkbmap", "fr"}).status, 0);
  // The grab moves when the program hears of the new layout; until then the key does nothing.
  bool moved = false;
  for (int i = 0; i < 50 && !moved; ++i) {
    rig.press("24");  // A on a French keyboard
    moved = rig.rec.wait_for_event("hotkey:clip", 2, 100ms);
  }
  ASSERT_TRUE(moved);
  rig.press("38");  // now Q
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:record", 1, 5s));
  EXPECT_EQ(rig.count("hotkey:clip"), 2u);
}

}  // namespace
}  // namespace tcm
