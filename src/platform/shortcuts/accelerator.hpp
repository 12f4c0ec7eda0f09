#pragma once
// Accelerator texts as the settings hold them ("Ctrl+Shift+F8", "Alt+Numpad1") turned into an
// X keysym and the modifiers that must be held with it.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tcm {

struct Accelerator {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  uint32_t keysym = 0;  // an X11 keysym
  bool operator==(const Accelerator&) const = default;
};

// Tokens joined with "+": any number of modifiers (Ctrl, Control, Alt, Option, Shift, Super, Meta,
// Cmd, Command, CmdOrCtrl, CommandOrControl), then exactly one key. Names are matched without
// regard to letter case. A letter or any other single character means the key that types it on
// the keyboard's current layout, as the page records it; digits, F-keys and Numpad names mean
// the same key on every layout. Fails with a short reason for anything else.
Result<Accelerator> parse_accelerator(std::string_view text);

// The same shortcut in the desktop portals' trigger syntax: the modifiers CTRL, ALT, SHIFT and
// LOGO, then the key's keysym name, joined with "+" ("CTRL+SHIFT+KP_1").
std::string portal_trigger(const Accelerator& acc);

}  // namespace tcm
