// The hotkeys in a Wayland session: bound through a stand-in GlobalShortcuts portal on a private
// session bus, or, where the desktop has none, grabbed from the X server (Xvfb in XWayland's
// place) with one plain notice.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "app/hotkeys.hpp"
#include "platform/shortcuts/global_shortcuts.hpp"
#include "support/main_loop.hpp"
#include "support/recorder.hpp"
#include "support/scoped_env.hpp"
#include "support/servers.hpp"
#include "support/session_bus.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string refused(const std::string& hotkey, const std::string& label) {
  return "Couldn't use " + hotkey + " for " + label + ". Another app may own it.";
}

// A Wayland session with a private bus; the stand-in portal on it when asked for.
struct WaylandRig {
  fs::path root = test::make_temp_dir("tcm-portal");
  fs::path calls = root / "portal.log";
  test::ScopedEnv env;
  std::optional<test::SessionBus> bus;
  test::Child portal;
  test::MainLoop loop;
  test::Recorder rec;
  AppHandle app;

  explicit WaylandRig(std::optional<std::string> portal_flag, bool wayland = true) {
    env.set("WAYLAND_DISPLAY", wayland ? "wayland-tcm-test" : nullptr);
    env.set("XDG_SESSION_TYPE", nullptr);
    bus.emplace(root);
    if (portal_flag) {
      std::vector<std::string> argv = {
          "/usr/bin/python3", std::string(TOLVECAM_TEST_DIR) + "/support/fake_shortcuts_portal.py",
          calls.string()};
      if (!portal_flag->empty()) argv.push_back(*portal_flag);
      portal = bus->start_service(argv, "org.freedesktop.portal.Desktop");
    }
    app = rec.handle();
    install_global_shortcuts(app);
  }
  ~WaylandRig() {
    if (app.unregister_all_shortcuts) app.unregister_all_shortcuts();
    portal.stop();
    bus.reset();
    fs::remove_all(root);
  }

  // The calls the program made to the portal, in order.
  std::vector<json> portal_calls() {
    std::vector<json> out;
    std::string all = fs::exists(calls) ? test::read_file(calls) : std::string();
    for (size_t at = 0; at < all.size();) {
      size_t nl = all.find('\n', at);
      if (nl == std::string::npos) break;
      out.push_back(json::parse(all.substr(at, nl - at)));
      at = nl + 1;
    }
    return out;
  }
  // The desktop's user pressing and releasing the shortcut bound under `id`.
  bool press(const std::string& id) {
    auto r = test::run_command(
        {"gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
         "/org/tolvecam/test", "--method", "org.tolvecam.test.PortalControl.Press", id});
    return r.status == 0 && r.out.find("true") != std::string::npos;
  }
  void answer_next_bind(int code) {
    ASSERT_EQ(
        test::run_command({"gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
                           "--object-path", "/org/tolvecam/test", "--method",
                           "org.tolvecam.test.PortalControl.SetBindAnswer", std::to_string(code)})
            .status,
        0);
  }
  std::vector<json> toasts() {
    std::vector<json> out;
    for (auto& e : rec.events_named("toast")) out.push_back(e.payload);
    return out;
  }
};

json bind_shortcut(const std::string& id, const std::string& description,
                   const std::string& trigger) {
  return json::array({id, {{"description", description}, {"preferred_trigger", trigger}}});
}

// The session a BindShortcuts names is the one the CreateSession before it asked for.
void expect_bind_in_new_session(const json& create, const json& bind, const json& shortcuts) {
  ASSERT_EQ(create["call"], "CreateSession");
  ASSERT_EQ(bind["call"], "BindShortcuts");
  std::string session_token = create["options"]["session_handle_token"];
  std::string session = bind["session"];
  EXPECT_TRUE(session.starts_with("/org/freedesktop/portal/desktop/session/")) << session;
  EXPECT_TRUE(session.ends_with("/" + session_token)) << session;
  EXPECT_TRUE(create["options"].contains("handle_token"));
  EXPECT_EQ(bind["shortcuts"], shortcuts);
  EXPECT_EQ(bind["parent_window"], "");
  ASSERT_TRUE(bind["options"].contains("handle_token"));
  EXPECT_NE(bind["options"]["handle_token"], create["options"]["handle_token"]);
}

TEST(PortalHotkeys, BoundThroughThePortalAndActivatedByIt) {
  test::ScopedEnv no_x;
  no_x.set("DISPLAY", nullptr);  // nothing here may fall back to X grabs
  WaylandRig rig("");
  ASSERT_GT(rig.portal.pid(), 0);
  ASSERT_FALSE(rig.app.register_shortcut) << "the portal binds the set as one";

  register_hotkeys(rig.app, Settings{});
  EXPECT_TRUE(rig.toasts().empty()) << json(rig.toasts()).dump();
  auto calls = rig.portal_calls();
  ASSERT_EQ(calls.size(), 2u) << json(calls).dump();
  expect_bind_in_new_session(calls[0], calls[1],
                             json::array({bind_shortcut("clip", "Saving clips", "F8"),
                                          bind_shortcut("record", "Recording", "F9")}));

  // Each activation is one press: Activated, then Deactivated.
  ASSERT_TRUE(rig.press("clip"));
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:clip", 1, 5s));
  ASSERT_TRUE(rig.press("record"));
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:record", 1, 5s));
  ASSERT_TRUE(rig.press("clip"));
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:clip", 2, 5s));
  EXPECT_EQ(rig.rec.events_named("hotkey:record").size(), 1u);
  for (auto& e : rig.rec.events_named("hotkey:clip")) EXPECT_TRUE(e.payload.is_null());

  // A settings change closes the session and binds the new accelerators in a fresh one; keypad
  // digits and Super reach the portal in its own key names.
  Settings changed;
  changed.clipHotkey = "Ctrl+Shift+num1";
  changed.recordHotkey = "Super+Alt+R";
  register_hotkeys(rig.app, changed);
  EXPECT_TRUE(rig.toasts().empty()) << json(rig.toasts()).dump();
  calls = rig.portal_calls();
  ASSERT_EQ(calls.size(), 5u) << json(calls).dump();
  EXPECT_EQ(calls[2], json({{"call", "Close"}, {"session", calls[1]["session"]}}));
  expect_bind_in_new_session(calls[3], calls[4],
                             json::array({bind_shortcut("clip", "Saving clips", "CTRL+SHIFT+KP_1"),
                                          bind_shortcut("record", "Recording", "ALT+LOGO+r")}));
  EXPECT_NE(calls[4]["session"], calls[1]["session"]);
  ASSERT_TRUE(rig.press("record"));
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:record", 2, 5s));

  // Equal texts: the clip hotkey alone.
  Settings same;
  same.clipHotkey = same.recordHotkey = "F7";
  register_hotkeys(rig.app, same);
  calls = rig.portal_calls();
  ASSERT_EQ(calls.size(), 8u) << json(calls).dump();
  EXPECT_EQ(calls[7]["shortcuts"], json::array({bind_shortcut("clip", "Saving clips", "F7")}));
  EXPECT_FALSE(rig.press("record"));
  ASSERT_TRUE(rig.press("clip"));
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:clip", 3, 5s));
  EXPECT_EQ(rig.rec.events_named("hotkey:record").size(), 2u);
  EXPECT_TRUE(rig.toasts().empty());
}

TEST(PortalHotkeys, RefusalsGiveOneToastEach) {
  test::ScopedEnv no_x;
  no_x.set("DISPLAY", nullptr);
  WaylandRig rig("");
  ASSERT_GT(rig.portal.pid(), 0);

  // The user cancels the desktop's dialog, or the desktop refuses: both hotkeys are refused and
  // the session is closed.
  for (int code : {1, 2}) {
    rig.rec.clear();
    rig.answer_next_bind(code);
    register_hotkeys(rig.app, Settings{});
    std::vector<json> expected = {{{"kind", "error"}, {"message", refused("F8", "saving clips")}},
                                  {{"kind", "error"}, {"message", refused("F9", "recording")}}};
    EXPECT_EQ(rig.toasts(), expected) << code;
    // The close follows the refusal without an answer to wait for.
    EXPECT_TRUE(test::wait_until(
        [&] {
          auto calls = rig.portal_calls();
          return !calls.empty() && calls.back()["call"] == "Close";
        },
        5s))
        << code;
    EXPECT_FALSE(rig.press("clip")) << code;
  }

  // A text the parser rejects is refused alone; the other is bound.
  rig.rec.clear();
  Settings s;
  s.clipHotkey = "Ctrl+Nokey";
  register_hotkeys(rig.app, s);
  EXPECT_EQ(
      rig.toasts(),
      std::vector<json>({{{"kind", "error"}, {"message", refused("Ctrl+Nokey", "saving clips")}}}));
  auto calls = rig.portal_calls();
  EXPECT_EQ(calls.back()["shortcuts"], json::array({bind_shortcut("record", "Recording", "F9")}));
  ASSERT_TRUE(rig.press("record"));
  ASSERT_TRUE(rig.rec.wait_for_event("hotkey:record", 1, 5s));
  EXPECT_TRUE(rig.rec.events_named("hotkey:clip").empty());
}

// Without the portal the X grabs (XWayland's, here Xvfb's) still work, and the user hears once
// what they cannot do; an X11 session never asks the portal and says nothing.
TEST(PortalHotkeys, WithoutThePortalTheGrabsWorkAndTheLimitIsSaidOnce) {
  struct Case {
    const char* what;
    std::optional<std::string> portal;  // the stand-in's flag; none: no portal on the bus
    bool wayland;
    bool notice;
  };
  const Case cases[] = {
      {"no portal on the bus", std::nullopt, true, true},
      {"a portal without GlobalShortcuts", "--without-shortcuts", true, true},
      {"an X11 session beside a portal", "", false, false},
  };
  test::XServer x;
  for (const Case& c : cases) {
    WaylandRig rig(c.portal, c.wayland);
    if (c.portal) {
      ASSERT_GT(rig.portal.pid(), 0) << c.what;
    }
    register_hotkeys(rig.app, Settings{});
    Settings changed;
    changed.clipHotkey = "Ctrl+F8";
    register_hotkeys(rig.app, changed);
    std::vector<json> expected;
    if (c.notice)
      expected.push_back(
          {{"kind", "info"},
           {"message", "This desktop has no global shortcuts portal, so the hotkeys work only "
                       "while a game or window that runs through XWayland has the focus."}});
    EXPECT_EQ(rig.toasts(), expected) << c.what;
    ASSERT_EQ(test::run_command({"xdotool", "key", "ctrl+F8"}).status, 0);
    EXPECT_TRUE(rig.rec.wait_for_event("hotkey:clip", 1, 5s)) << c.what;
    ASSERT_EQ(test::run_command({"xdotool", "key", "F9"}).status, 0);
    EXPECT_TRUE(rig.rec.wait_for_event("hotkey:record", 1, 5s)) << c.what;
    for (auto& call : rig.portal_calls()) EXPECT_NE(call["call"], "CreateSession") << c.what;
  }
}

}  // namespace
}  // namespace tcm
