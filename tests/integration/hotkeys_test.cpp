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
#include "support/command_rig.hpp"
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
using Fired = std::pair<size_t, size_t>;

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
    app.register_shortcut = [this, real = app.register_shortcut](
                                const std::string& accel, std::function<void(bool)> handler) {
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
  // Presses `keys` and waits until `event` has come `n` times in all.
  bool fires(const std::string& keys, const std::string& event, size_t n = 1) {
    press(keys);
    return rec.wait_for_event(event, n, 5s);
  }
  size_t count(const std::string& event) { return rec.events_named(event).size(); }
  // Lets events that should not come have their chance to arrive.
  void settle() { std::this_thread::sleep_for(300ms); }
  // How often each hotkey fired, once late events had their chance: {clip, record}.
  std::pair<size_t, size_t> settled_counts() {
    settle();
    return {count("hotkey:clip"), count("hotkey:record")};
  }
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (auto& e : rec.events_named("toast")) out.push_back(e.payload["message"]);
    return out;
  }
};

// A rig whose settings live in a throw-away home, for the commands that change them.
struct SettingsRig : HotkeyRig {
  test::TempHome home;
  std::shared_ptr<AppState> state = test::home_state(home);
};

TEST(GlobalHotkeys, EachPressEmitsItsEventOnce) {
  HotkeyRig rig;
  register_hotkeys(rig.app, Settings{});
  EXPECT_TRUE(rig.toasts().empty());

  ASSERT_TRUE(rig.fires("F8", "hotkey:clip"));
  ASSERT_TRUE(rig.fires("F9", "hotkey:record"));
  EXPECT_EQ(rig.settled_counts(), Fired(1, 1));

  // Grabs hold whatever NumLock and CapsLock say.
  rig.press("Num_Lock");
  rig.press("F8");
  rig.press("Caps_Lock");
  rig.press("F8");
  rig.press("Num_Lock");
  rig.press("F8");
  rig.press("Caps_Lock");
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:clip", 4, 5s));
  EXPECT_EQ(rig.settled_counts(), Fired(4, 1));
  EXPECT_EQ(rig.rec.events().size(), 5u);
}

TEST(GlobalHotkeys, HoldingTheKeyDownEmitsOnce) {
  HotkeyRig rig;
  register_hotkeys(rig.app, Settings{});
  ASSERT_EQ(test::run_command({"xdotool", "keydown", "F8", "sleep", "1.2", "keyup", "F8"}).status,
            0);
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:clip", 1, 5s));
  EXPECT_EQ(rig.settled_counts(), Fired(1, 0));
}

TEST(GlobalHotkeys, ModifiersAndKeypadDigitsMatchExactly) {
  HotkeyRig rig;
  register_hotkeys(rig.app, Settings{.clipHotkey = "Ctrl+Shift+F8", .recordHotkey = "num1"});
  EXPECT_TRUE(rig.toasts().empty());

  rig.press("F8");  // without its modifiers: not ours
  rig.press("ctrl+F8");
  ASSERT_TRUE(rig.fires("ctrl+shift+F8", "hotkey:clip"));
  ASSERT_TRUE(rig.fires("KP_1", "hotkey:record"));
  EXPECT_EQ(rig.settled_counts(), Fired(1, 1));
}

TEST(GlobalHotkeys, KeyHeldByAnotherClientIsRefusedWithOneToast) {
  HotkeyRig rig;
  OtherClient other;
  // Only the plain variant is held: a partial conflict still refuses the hotkey.
  ASSERT_TRUE(other.grab(XK_F8));
  register_hotkeys(rig.app, Settings{});
  EXPECT_EQ(rig.toasts(),
            std::vector<std::string>{"Couldn't use F8 for saving clips. Another app may own it."});
  auto toast = rig.rec.events_named("toast");
  ASSERT_EQ(toast.size(), 1u);
  EXPECT_EQ(
      toast[0].payload.dump(),
      R"({"kind":"error","message":"Couldn't use F8 for saving clips. Another app may own it."})");

  ASSERT_TRUE(rig.fires("F9", "hotkey:record"));
  rig.press("F8");
  EXPECT_EQ(rig.settled_counts(), Fired(0, 1));

  // The variants that were granted before the refusal were given back.
  OtherClient third;
  EXPECT_TRUE(third.grab(XK_F8, XCB_MOD_MASK_LOCK));
}

TEST(GlobalHotkeys, SameShortcutUnderTwoTextsIsRefusedTheSecondTime) {
  HotkeyRig rig;
  register_hotkeys(rig.app, Settings{.clipHotkey = "Numpad1", .recordHotkey = "num1"});
  EXPECT_EQ(rig.toasts(),
            std::vector<std::string>{"Couldn't use num1 for recording. Another app may own it."});
  ASSERT_TRUE(rig.fires("KP_1", "hotkey:clip"));
  EXPECT_EQ(rig.settled_counts(), Fired(1, 0));
}

TEST(GlobalHotkeys, ChangingAHotkeyInTheSettingsMovesTheGrab) {
  SettingsRig rig;
  AppState& state = *rig.state;
  register_hotkeys(rig.app, Settings{});

  auto answer = settings_set(state, rig.app, {{"clipHotkey", "Alt+F7"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(rig.toasts().empty());

  ASSERT_TRUE(rig.fires("alt+F7", "hotkey:clip"));
  rig.press("F8");
  ASSERT_TRUE(rig.fires("F9", "hotkey:record"));
  EXPECT_EQ(rig.settled_counts(), Fired(1, 1));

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
  ASSERT_TRUE(rig.fires("alt+F7", "hotkey:clip", 2));
  EXPECT_TRUE(rig.toasts().empty());
}

// While a hotkey field of the page waits for keys the grabs are let go, so the keys reach the
// window; a hotkey changed meanwhile is taken when the pause ends, and only then.
TEST(GlobalHotkeys, APauseLetsTheKeysGoAndItsEndTakesTheKeysInForce) {
  SettingsRig rig;
  AppState& state = *rig.state;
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
  ASSERT_TRUE(rig.fires("alt+F7", "hotkey:clip"));
  ASSERT_TRUE(rig.fires("F9", "hotkey:record"));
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
  register_hotkeys(rig.app, Settings{.clipHotkey = "A", .recordHotkey = "Q"});
  ASSERT_TRUE(rig.toasts().empty());
  ASSERT_TRUE(rig.fires("38", "hotkey:clip"));  // A on a US keyboard

  ASSERT_EQ(test::run_command({"setxkbmap", "fr"}).status, 0);
  // The grab moves when the program hears of the new layout; until then the key does nothing.
  bool moved = false;
  for (int i = 0; i < 50 && !moved; ++i) {
    rig.press("24");  // A on a French keyboard
    moved = rig.rec.wait_for_event("hotkey:clip", 2, 100ms);
  }
  ASSERT_TRUE(moved);
  ASSERT_TRUE(rig.fires("38", "hotkey:record"));  // now Q
  EXPECT_EQ(rig.count("hotkey:clip"), 2u);
}

}  // namespace
}  // namespace tcm
