#pragma once
// The clip and record hotkeys: registered from the settings, a press tells the page.
#include <string>
#include <vector>

#include "platform/app_handle.hpp"
#include "settings/settings.hpp"

namespace tcm {

struct HotkeySpec {
  std::string hotkey;  // as stored in the settings
  std::string event;   // emitted on a press
  std::string label;   // what it does, for the failure toast
};

// The page writes keypad digits as "num5"; the shortcut parser knows them as "Numpad5".
std::string normalize_hotkey_token(const std::string& token);

// The hotkeys to register, clip first; equal texts give the clip hotkey only.
std::vector<HotkeySpec> hotkey_specs(const Settings& settings);

// Lets go of every shortcut registered before; a failure is only traced.
void release_hotkeys(const AppHandle& app);

// Drops every shortcut registered before and registers both hotkeys afresh. A hotkey that cannot
// be used gets one error toast; the other is still registered.
void register_hotkeys(const AppHandle& app, const Settings& settings);

// A registered hotkey went down (pressed) or up: a press emits `event` with no payload.
void hotkey_pressed(const AppHandle& app, const std::string& event, bool pressed);

}  // namespace tcm
