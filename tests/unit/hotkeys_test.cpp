/*
 * Tests hotkey text handling and registration: how normalize_hotkey_token rewrites num tokens,
 * which texts parse_accelerator accepts or rejects as X11 keysyms with modifier flags, and
 * register_hotkeys run against a FakeShortcuts wired into a Recorder's AppHandle. The fake keeps
 * the accepted texts and their handlers, and refuses texts that do not parse, are on its refuse
 * list, or are already registered. The Recorder collects the toasts and hotkey events that
 * register_hotkeys emits, so each case reads back both what got registered and what the user was
 * told.
 */
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "app/hotkeys.hpp"
#include "platform/shortcuts/accelerator.hpp"
#include "support/recorder.hpp"

namespace tcm {
namespace {

// Only the exact form "num" plus one more character changes: "numA" becomes "NumpadA", while other
// capitalisations, longer tails, a bare "num" and a leading space stay as given.
TEST(NormalizeHotkeyToken, OnlyFourByteLowerCaseNumTokensChange) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"num5", "Numpad5"},    {"num0", "Numpad0"},
      {"numA", "NumpadA"},    {"Num5", "Num5"},
      {"NUM5", "NUM5"},       {"num10", "num10"},
      {"numpad5", "numpad5"}, {"num", "num"},
      {"F8", "F8"},           {"", ""},
      {" num5", " num5"},     {"Ctrl", "Ctrl"},
  };
  for (auto& c : cases) EXPECT_EQ(normalize_hotkey_token(c.in), c.out) << c.in;
}

// Builds the expected value with every modifier off unless it is asked for.
Accelerator acc(uint32_t keysym, bool ctrl = false, bool alt = false, bool shift = false,
                bool super = false) {
  Accelerator a;
  a.keysym = keysym;
  a.ctrl = ctrl;
  a.alt = alt;
  a.shift = shift;
  a.super = super;
  return a;
}

// Letters map to lower-case keysyms ("A" gives XK_a). Modifier names have aliases (control, option
// and cmd set ctrl, alt and super; CmdOrCtrl sets ctrl), and a modifier given twice is simply set.
TEST(ParseAccelerator, AcceptsModifiersAndKeyNames) {
  struct Case {
    const char* text;
    Accelerator want;
  } cases[] = {
      {"F8", acc(XK_F8)},
      {"F1", acc(XK_F1)},
      {"f24", acc(XK_F24)},
      {"F12", acc(XK_F12)},
      {"A", acc(XK_a)},
      {"z", acc(XK_z)},
      {"KeyQ", acc(XK_q)},
      {"7", acc(XK_7)},
      {"Digit0", acc(XK_0)},
      {"Numpad1", acc(XK_KP_1)},
      {"Numpad9", acc(XK_KP_9)},
      {"NumpadAdd", acc(XK_KP_Add)},
      {"Space", acc(XK_space)},
      {"Enter", acc(XK_Return)},
      {"Escape", acc(XK_Escape)},
      {"PageDown", acc(XK_Next)},
      {"ArrowLeft", acc(XK_Left)},
      {"Home", acc(XK_Home)},
      {"PrintScreen", acc(XK_Print)},
      {"Minus", acc(XK_minus)},
      {"[", acc(XK_bracketleft)},
      {"Plus", acc(XK_plus)},
      // Characters of other layouts, as the page records them, name the key that types them.
      {"\xC3\x89", acc(XK_eacute)},                 // É
      {"Ctrl+\xC3\x96", acc(XK_odiaeresis, true)},  // Ö
      {"\xC3\x9F", acc(XK_ssharp)},                 // ß
      {"<", acc(XK_less)},
      {"Ctrl+F8", acc(XK_F8, true)},
      {"Ctrl+Shift+Numpad1", acc(XK_KP_1, true, false, true)},
      {"Alt+Shift+R", acc(XK_r, false, true, true)},
      {"Super+Space", acc(XK_space, false, false, false, true)},
      {"Ctrl+Alt+Shift+Super+F9", acc(XK_F9, true, true, true, true)},
      {"control+option+cmd+k", acc(XK_k, true, true, false, true)},
      {"CmdOrCtrl+S", acc(XK_s, true)},
      {"Shift+Shift+F2", acc(XK_F2, false, false, true)},
  };
  for (auto& c : cases) {
    auto got = parse_accelerator(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// Each text is rejected: nothing or only modifiers, a function number out of 1–24 or zero-padded,
// two keys, a key before a modifier, an unknown modifier, a space or leading blank, two
// characters, or a cut-off UTF-8 byte.
TEST(ParseAccelerator, RejectsWhatNamesNoSingleKey) {
  for (const char* text :
       {"",         "+",       "F8+", "+F8",  "Ctrl++F8", "Ctrl",  "Ctrl+Shift",
        "F0",       "F25",     "F08", "num1", "Numpad10", "F8+F9", "F8+Ctrl",
        "Hyper+F8", "Ctrl F8", "AB",  "Key1", "Digitx",   " F8",   "\xC3\x89\xC3\x89",
        "\xC3"}) {
    EXPECT_FALSE(parse_accelerator(text).ok()) << '"' << text << '"';
  }
}

// A shortcut facility that records what it is handed and refuses what it is told to.
struct FakeShortcuts {
  std::vector<std::string> registered;
  std::vector<std::function<void(bool)>> handlers;
  // Texts this fake refuses as if another client held them.
  std::vector<std::string> refuse;
  // Counts calls to unregister_all_shortcuts, each of which also drops all kept texts and
  // handlers.
  int unregister_calls = 0;

  // Returns a copy of app with the two shortcut callbacks replaced; they capture this, so the fake
  // must outlive that copy.
  AppHandle wire(AppHandle app) {
    app.unregister_all_shortcuts = [this] {
      ++unregister_calls;
      registered.clear();
      handlers.clear();
    };
    app.register_shortcut = [this](
                                const std::string& accel,
                                std::function<void(bool)> handler) -> std::optional<std::string> {
      // Parsing is checked first, so a text that does not parse is refused for that reason even if
      // it is also on the refuse list.
      if (!parse_accelerator(accel)) return "does not parse";
      for (auto& r : refuse)
        if (r == accel) return "held by another client";
      // A text already kept is refused, which is how two hotkeys that normalise to the same text
      // clash.
      for (auto& r : registered)
        if (r == accel) return "registered already";
      registered.push_back(accel);
      handlers.push_back(std::move(handler));
      return std::nullopt;
    };
    return app;
  }
};

// Also checks that every toast has kind "error", since only failures should be reported.
std::vector<std::string> toast_messages(test::Recorder& r) {
  std::vector<std::string> out;
  for (auto& e : r.events_named("toast")) {
    EXPECT_EQ(e.payload["kind"], "error");
    out.push_back(e.payload["message"]);
  }
  return out;
}

TEST(RegisterHotkeys, HandsNormalisedTextsAndToastsEachRefusalWithTheStoredText) {
  struct Case {
    const char* clip;
    const char* record;
    std::vector<std::string> refuse;
    std::vector<std::string> registered;
    std::vector<std::string> toasts;
  } cases[] = {
      {"F8", "F9", {}, {"F8", "F9"}, {}},
      {"F8", "F8", {}, {"F8"}, {}},
      {"Ctrl+Shift+num1", "F9", {}, {"Ctrl+Shift+Numpad1", "F9"}, {}},
      {"Ctrl+Shift+num1",
       "F9",
       {"Ctrl+Shift+Numpad1"},
       {"F9"},
       {"Couldn't use Ctrl+Shift+num1 for saving clips. Another app may own it."}},
      {"Numpad1",
       "num1",
       {},
       {"Numpad1"},
       {"Couldn't use num1 for recording. Another app may own it."}},
      {"F8",
       "Ctrl+Blorp",
       {},
       {"F8"},
       {"Couldn't use Ctrl+Blorp for recording. Another app may own it."}},
      {"F8", "F9", {"F8"}, {"F9"}, {"Couldn't use F8 for saving clips. Another app may own it."}},
      {"F8+", "F9", {}, {"F9"}, {"Couldn't use F8+ for saving clips. Another app may own it."}},
  };
  for (auto& c : cases) {
    test::Recorder rec;
    FakeShortcuts fake;
    fake.refuse = c.refuse;
    Settings s;
    s.clipHotkey = c.clip;
    s.recordHotkey = c.record;
    register_hotkeys(fake.wire(rec.handle()), s);
    // Everything is unregistered exactly once before the new texts are registered.
    EXPECT_EQ(fake.unregister_calls, 1) << c.clip << " " << c.record;
    EXPECT_EQ(fake.registered, c.registered) << c.clip << " " << c.record;
    EXPECT_EQ(toast_messages(rec), c.toasts) << c.clip << " " << c.record;
  }
}

TEST(RegisterHotkeys, PressEmitsItsEventOnceAndReleaseNothing) {
  test::Recorder rec;
  FakeShortcuts fake;
  register_hotkeys(fake.wire(rec.handle()), Settings{});
  // Handlers follow registration order: index 0 is the clip hotkey and index 1 is the record
  // hotkey.
  ASSERT_EQ(fake.handlers.size(), 2u);
  fake.handlers[1](true);
  fake.handlers[1](false);
  fake.handlers[0](true);
  fake.handlers[0](false);
  auto events = rec.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "hotkey:record");
  EXPECT_EQ(events[1].name, "hotkey:clip");
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_TRUE(events[1].payload.is_null());
}

// The bare Recorder handle has no shortcut facility, so both default hotkeys, F8 and F9, must be
// reported as toasts.
TEST(RegisterHotkeys, WithoutAFacilityEveryHotkeyIsReported) {
  test::Recorder rec;
  register_hotkeys(rec.handle(), Settings{});
  EXPECT_EQ(toast_messages(rec),
            (std::vector<std::string>{"Couldn't use F8 for saving clips. Another app may own it.",
                                      "Couldn't use F9 for recording. Another app may own it."}));
}

}  // namespace
}  // namespace tcm
