#include "platform/shortcuts/global_shortcuts.hpp"

#include <X11/keysym.h>
#include <glib-unix.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "platform/session_kind.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shortcuts/accelerator.hpp"
#include "platform/shortcuts/portal_shortcuts.hpp"

namespace tcm {

namespace {

constexpr uint8_t BAD_ACCESS = 10;

struct Grab {
  xcb_keysym_t keysym = 0;  // what the hotkey means; the keycode is where the layout puts it
  xcb_keycode_t keycode = 0;
  uint16_t mods = 0;
  std::vector<uint16_t> variants;  // the lock variants actually grabbed
  ShortcutHandler handler;
};

// Touched only on the main loop's thread.
struct Facility {
  xcb_connection_t* conn = nullptr;
  xcb_key_symbols_t* syms = nullptr;
  xcb_window_t root = 0;
  guint watch = 0;
  guint pending_drain = 0;
  uint16_t alt = XCB_MOD_MASK_1;
  uint16_t super = XCB_MOD_MASK_4;
  uint16_t num_lock = XCB_MOD_MASK_2;
  uint8_t xkb_event = 0;  // the XKB extension's event code; 0 without it
  std::vector<Grab> grabs;
  // The handler whose key went down, by keycode: the release is matched by keycode alone, as
  // modifiers may come up before the key does.
  std::map<xcb_keycode_t, ShortcutHandler> held;
};

Facility& facility() {
  static Facility f;
  return f;
}

void drain_events();
void schedule_drain();
void refresh_masks();
void follow_layout();

gboolean on_readable(gint, GIOCondition, gpointer) {
  drain_events();
  auto& f = facility();
  if (f.conn && xcb_connection_has_error(f.conn)) {
    f.watch = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void disconnect() {
  auto& f = facility();
  if (f.watch) g_source_remove(f.watch);
  if (f.pending_drain) g_source_remove(f.pending_drain);
  if (f.syms) xcb_key_symbols_free(f.syms);
  if (f.conn) xcb_disconnect(f.conn);
  f = Facility{};
}

// A held key then repeats as presses alone, with no release in between, so a repeat can never be
// mistaken for a new press however the events are split between reads.
void ask_detectable_auto_repeat(xcb_connection_t* conn) {
  free(xcb_xkb_use_extension_reply(
      conn, xcb_xkb_use_extension(conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
  const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  free(xcb_xkb_per_client_flags_reply(
      conn, xcb_xkb_per_client_flags(conn, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
}

// A client of the keyboard extension hears of a new layout only through the extension's own
// events, not the core protocol's mapping notice; answers their event code.
uint8_t ask_layout_changes(xcb_connection_t* conn) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_xkb_id);
  if (!ext || !ext->present) return 0;
  const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  xcb_xkb_select_events(conn, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0xff, 0xff, nullptr);
  return ext->first_event;
}

std::optional<std::string> connect() {
  auto& f = facility();
  if (f.conn && !xcb_connection_has_error(f.conn)) return std::nullopt;
  disconnect();
  int screen_num = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen_num);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return "cannot connect to the X server";
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screen_num && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(conn);
    return "the X server has no screen";
  }
  f.conn = conn;
  f.root = it.data->root;
  f.syms = xcb_key_symbols_alloc(conn);
  ask_detectable_auto_repeat(conn);
  f.xkb_event = ask_layout_changes(conn);
  f.watch = g_unix_fd_add(xcb_get_file_descriptor(conn), G_IO_IN, on_readable, nullptr);
  refresh_masks();
  return std::nullopt;
}

// The modifier bit that a key of `keysym` sets, from the server's modifier mapping; `fallback`
// when no modifier carries it.
uint16_t modifier_mask(xcb_keysym_t keysym, uint16_t fallback) {
  auto& f = facility();
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(f.syms, keysym);
  if (!codes) return fallback;
  uint16_t mask = 0;
  auto* reply = xcb_get_modifier_mapping_reply(f.conn, xcb_get_modifier_mapping(f.conn), nullptr);
  if (reply) {
    const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
    int per = reply->keycodes_per_modifier;
    for (int mod = 0; mod < 8 && !mask; ++mod)
      for (int k = 0; k < per && !mask; ++k)
        for (xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c)
          if (map[mod * per + k] == *c) mask = static_cast<uint16_t>(1u << mod);
    std::free(reply);
  }
  std::free(codes);
  return mask ? mask : fallback;
}

void refresh_masks() {
  auto& f = facility();
  f.alt = modifier_mask(XK_Alt_L, XCB_MOD_MASK_1);
  f.super = modifier_mask(XK_Super_L, XCB_MOD_MASK_4);
  f.num_lock = modifier_mask(XK_Num_Lock, XCB_MOD_MASK_2);
}

const Grab* grab_for(xcb_keycode_t keycode, uint16_t state) {
  auto& f = facility();
  uint16_t mods = state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | f.alt | f.super);
  for (auto& g : facility().grabs)
    if (g.keycode == keycode && g.mods == mods) return &g;
  return nullptr;
}

void drain_events() {
  auto& f = facility();
  if (!f.conn) return;
  std::vector<xcb_generic_event_t*> events;
  while (auto* e = xcb_poll_for_event(f.conn)) events.push_back(e);
  // A new key map is read from the server, and the keys pressed meanwhile (the first one a tool
  // types into a fresh server comes right behind such a notice) wait in xcb's queue with the
  // socket already emptied: they are looked at again once this batch is done.
  bool asked_the_server = false;
  for (size_t i = 0; i < events.size(); ++i) {
    uint8_t type = events[i]->response_type & 0x7f;
    if (type == XCB_KEY_RELEASE) {
      auto* ev = reinterpret_cast<xcb_key_release_event_t*>(events[i]);
      // Auto-repeat sends a release and a press with the same time: the key stays down.
      if (i + 1 < events.size() && (events[i + 1]->response_type & 0x7f) == XCB_KEY_PRESS) {
        auto* next = reinterpret_cast<xcb_key_press_event_t*>(events[i + 1]);
        if (next->detail == ev->detail && next->time == ev->time) {
          ++i;
          continue;
        }
      }
      auto it = f.held.find(ev->detail);
      if (it == f.held.end()) continue;
      ShortcutHandler handler = std::move(it->second);
      f.held.erase(it);
      handler(false);
    } else if (type == XCB_KEY_PRESS) {
      auto* ev = reinterpret_cast<xcb_key_press_event_t*>(events[i]);
      if (f.held.count(ev->detail)) continue;  // still down: a repeat
      const Grab* g = grab_for(ev->detail, ev->state);
      if (!g) continue;
      ShortcutHandler handler = g->handler;
      f.held[ev->detail] = handler;
      handler(true);
    } else if (type == XCB_MAPPING_NOTIFY) {
      xcb_refresh_keyboard_mapping(f.syms,
                                   reinterpret_cast<xcb_mapping_notify_event_t*>(events[i]));
      refresh_masks();
      follow_layout();
      asked_the_server = true;
    } else if (f.xkb_event != 0 && type == f.xkb_event) {
      // The key table is read afresh on its next use.
      xcb_key_symbols_free(f.syms);
      f.syms = xcb_key_symbols_alloc(f.conn);
      refresh_masks();
      follow_layout();
      asked_the_server = true;
    }
  }
  for (auto* e : events) std::free(e);
  if (asked_the_server) schedule_drain();
}

// Replies read while waiting for a request's outcome can pull events into xcb's queue without the
// socket becoming readable again; look at them from the main loop.
void schedule_drain() {
  auto& f = facility();
  if (f.pending_drain) return;
  f.pending_drain = g_idle_add(
      [](gpointer) -> gboolean {
        facility().pending_drain = 0;
        drain_events();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void ungrab(const Grab& g) {
  auto& f = facility();
  for (uint16_t v : g.variants) xcb_ungrab_key(f.conn, g.keycode, f.root, g.mods | v);
}

xcb_keycode_t keycode_of(xcb_keysym_t keysym) {
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(facility().syms, keysym);
  xcb_keycode_t code = codes && codes[0] != XCB_NO_SYMBOL ? codes[0] : 0;
  std::free(codes);
  return code;
}

// Digits, F-keys and the keypad name the same key on every layout.
bool named_by_position(xcb_keysym_t keysym) {
  return (keysym >= XK_0 && keysym <= XK_9) || (keysym >= XK_F1 && keysym <= XK_F35) ||
         (keysym >= XK_KP_Space && keysym <= XK_KP_9);
}

// After the user switches the keyboard layout, each grab moves to the key that now types its
// character, as the page named it when it was recorded. Keys named by position stay put, also
// while a tool maps a spare key to their symbol for a moment to type it.
void follow_layout() {
  auto& f = facility();
  std::vector<std::pair<Grab*, xcb_keycode_t>> moves;
  for (auto& g : f.grabs) {
    if (named_by_position(g.keysym)) continue;
    xcb_keycode_t now = keycode_of(g.keysym);
    if (now != 0 && now != g.keycode) moves.emplace_back(&g, now);
  }
  // Every old grab goes first: two hotkeys may swap keys, as A and Q do between US and French.
  for (auto& [g, now] : moves) ungrab(*g);
  for (auto& [g, now] : moves) {
    g->keycode = now;
    for (uint16_t v : g->variants)
      xcb_grab_key(f.conn, 0, f.root, g->mods | v, now, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  }
  xcb_flush(f.conn);
}

std::optional<std::string> grab_on_main(const Accelerator& acc, ShortcutHandler handler) {
  if (auto err = connect()) return err;
  auto& f = facility();
  xcb_keycode_t keycode = keycode_of(acc.keysym);
  if (keycode == 0) return "the keyboard has no such key";

  uint16_t mods = 0;
  if (acc.shift) mods |= XCB_MOD_MASK_SHIFT;
  if (acc.ctrl) mods |= XCB_MOD_MASK_CONTROL;
  if (acc.alt) mods |= f.alt;
  if (acc.super) mods |= f.super;
  for (auto& g : f.grabs)
    if (g.keycode == keycode && g.mods == mods) return "the shortcut is registered already";

  // The grab must hold whatever the state of NumLock and CapsLock.
  std::vector<uint16_t> wanted = {0, XCB_MOD_MASK_LOCK};
  if (f.num_lock != XCB_MOD_MASK_LOCK) {
    wanted.push_back(f.num_lock);
    wanted.push_back(f.num_lock | XCB_MOD_MASK_LOCK);
  }
  std::vector<xcb_void_cookie_t> cookies;
  for (uint16_t v : wanted)
    cookies.push_back(xcb_grab_key_checked(f.conn, 0, f.root, mods | v, keycode,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  Grab grab{acc.keysym, keycode, mods, {}, std::move(handler)};
  std::optional<uint8_t> refused;
  // Another client may hold only some of the variants: every answer is checked.
  for (size_t i = 0; i < cookies.size(); ++i) {
    if (auto* err = xcb_request_check(f.conn, cookies[i])) {
      if (!refused) refused = err->error_code;
      std::free(err);
    } else {
      grab.variants.push_back(wanted[i]);
    }
  }
  schedule_drain();
  if (refused) {
    ungrab(grab);
    xcb_flush(f.conn);
    if (*refused == BAD_ACCESS) return "another application holds the key";
    return "the X server refused the key (error " + std::to_string(*refused) + ")";
  }
  if (xcb_connection_has_error(f.conn)) return "the connection to the X server broke";
  f.grabs.push_back(std::move(grab));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> register_global_shortcut(const std::string& accelerator,
                                                    ShortcutHandler handler) {
  auto acc = parse_accelerator(accelerator);
  if (!acc) return acc.error();
  std::optional<std::string> outcome;
  run_on_main_sync([&] { outcome = grab_on_main(*acc, std::move(handler)); });
  return outcome;
}

void unregister_all_global_shortcuts() {
  run_on_main_sync([] {
    auto& f = facility();
    if (!f.conn) return;
    for (auto& g : f.grabs) ungrab(g);
    f.grabs.clear();
    xcb_flush(f.conn);
  });
}

void install_global_shortcuts(AppHandle& app) {
  app.register_shortcuts = nullptr;
  app.take_shortcut_notice = nullptr;
  if (session_kind() == SessionKind::wayland) {
    if (connect_shortcuts_portal()) {
      app.unregister_all_shortcuts = unbind_portal_shortcuts;
      app.register_shortcuts = bind_portal_shortcuts;
      app.register_shortcut = nullptr;
      return;
    }
    // XWayland hands its clients the keys only while one of its windows has the focus.
    auto told = std::make_shared<std::atomic<bool>>(false);
    app.take_shortcut_notice = [told]() -> std::optional<std::string> {
      if (told->exchange(true)) return std::nullopt;
      return std::string(kNoPortalNotice);
    };
  }
  app.unregister_all_shortcuts = unregister_all_global_shortcuts;
  app.register_shortcut = register_global_shortcut;
}

}  // namespace tcm
