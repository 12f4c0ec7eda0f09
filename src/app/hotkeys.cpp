#include "app/hotkeys.hpp"

#include "app/status.hpp"
#include "util/trace.hpp"

namespace tcm {

std::string normalize_hotkey_token(const std::string& token) {
  if (token.size() == 4 && token.compare(0, 3, "num") == 0) return "Numpad" + token.substr(3);
  return token;
}

std::vector<HotkeySpec> hotkey_specs(const Settings& settings) {
  std::vector<HotkeySpec> specs{{settings.clipHotkey, "hotkey:clip", "saving clips"}};
  if (settings.recordHotkey != settings.clipHotkey)
    specs.push_back({settings.recordHotkey, "hotkey:record", "recording"});
  return specs;
}

namespace {

std::string normalized_accelerator(const std::string& hotkey) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t plus = hotkey.find('+', start);
    out += normalize_hotkey_token(hotkey.substr(start, plus == std::string::npos ? plus : plus - start));
    if (plus == std::string::npos) break;
    out += '+';
    start = plus + 1;
  }
  return out;
}

}  // namespace

void release_hotkeys(const AppHandle& app) {
  if (!app.unregister_all_shortcuts) return;
  try {
    app.unregister_all_shortcuts();
  } catch (...) {
    trace_caught("releasing the global shortcuts");
  }
}

void register_hotkeys(const AppHandle& app, const Settings& settings) {
  release_hotkeys(app);
  for (const auto& entry : hotkey_specs(settings)) {
    std::optional<std::string> refused = "no global-shortcut facility";
    if (app.register_shortcut) {
      try {
        refused = app.register_shortcut(normalized_accelerator(entry.hotkey),
                                        [app, event = entry.event](bool pressed) {
                                          hotkey_pressed(app, event, pressed);
                                        });
      } catch (...) {
        trace_caught("taking a global shortcut");
        refused = "the shortcut facility failed";
      }
    }
    if (refused)
      emit_toast(app, "Couldn't use " + entry.hotkey + " for " + entry.label + ". Another app may own it.",
                 "error");
  }
}

void hotkey_pressed(const AppHandle& app, const std::string& event, bool pressed) {
  if (pressed) emit_event(app, event, nullptr);
}

}  // namespace tcm
