/*
 * Turns the clip and record hotkeys from the settings into global shortcuts and reports each one
 * that cannot be taken. Every registration first releases all earlier shortcuts, then uses the
 * batch facility when present, otherwise the one-at-a-time facility. The refusals are collected
 * per hotkey and shown as error toasts. A press emits the hotkey's event to the page, and a
 * release is ignored.
 */
#include "app/hotkeys.hpp"

#include <algorithm>
#include <cctype>

#include "app/status.hpp"
#include "util/trace.hpp"

namespace tcm {

std::string normalize_hotkey_token(const std::string& token) {
  // Only four-character tokens qualify: "num5" becomes "Numpad5", while "num10" or "numlock" pass
  // through unchanged.
  if (token.size() == 4 && token.compare(0, 3, "num") == 0) return "Numpad" + token.substr(3);
  return token;
}

std::vector<HotkeySpec> hotkey_specs(const Settings& settings) {
  std::vector<HotkeySpec> specs{{settings.clipHotkey, "hotkey:clip", "saving clips"}};
  // Registering the same accelerator twice would collide, so equal texts yield only the clip
  // entry.
  if (settings.recordHotkey != settings.clipHotkey)
    specs.push_back({settings.recordHotkey, "hotkey:record", "recording"});
  return specs;
}

namespace {

// Normalises each '+'-separated token and rejoins them, e.g. "Ctrl+num5" becomes "Ctrl+Numpad5".
// Text without '+' is a single token.
std::string normalized_accelerator(const std::string& hotkey) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t plus = hotkey.find('+', start);
    out += normalize_hotkey_token(
        hotkey.substr(start, plus == std::string::npos ? plus : plus - start));
    if (plus == std::string::npos) break;
    out += '+';
    start = plus + 1;
  }
  return out;
}

// Stays the same from run to run, so a desktop keeps the trigger the user gave it.
std::string shortcut_id(const HotkeySpec& hotkey) {
  // "hotkey:clip" gives "clip"; an event without the prefix is used as it stands.
  const std::string prefix = "hotkey:";
  return hotkey.event.starts_with(prefix) ? hotkey.event.substr(prefix.size()) : hotkey.event;
}

std::string shortcut_description(const HotkeySpec& hotkey) {
  std::string text = hotkey.label;
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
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
  // Releasing first means a changed setting never leaves the old key bound alongside the new one.
  release_hotkeys(app);
  auto specs = hotkey_specs(settings);
  auto handler_for = [&app](const std::string& event) {
    return [app, event](bool pressed) { hotkey_pressed(app, event, pressed); };
  };
  // Every entry starts refused, so with neither facility each hotkey gets a toast. A nullopt from
  // a facility marks that hotkey as taken.
  std::vector<std::optional<std::string>> refused(specs.size(), "no global-shortcut facility");
  if (app.register_shortcuts) {
    std::vector<ShortcutRequest> requests;
    for (const auto& entry : specs)
      requests.push_back({shortcut_id(entry), shortcut_description(entry),
                          normalized_accelerator(entry.hotkey), handler_for(entry.event)});
    try {
      auto outcomes = app.register_shortcuts(std::move(requests));
      // If fewer outcomes come back than specs, the remaining hotkeys keep the default refusal.
      for (size_t i = 0; i < specs.size() && i < outcomes.size(); ++i) refused[i] = outcomes[i];
    } catch (...) {
      trace_caught("binding the global shortcuts");
      // A throw from the batch call gives no per-hotkey outcome, so all hotkeys are marked
      // refused.
      std::fill(refused.begin(), refused.end(), "the shortcut facility failed");
    }
  } else if (app.register_shortcut) {
    for (size_t i = 0; i < specs.size(); ++i) {
      try {
        refused[i] = app.register_shortcut(normalized_accelerator(specs[i].hotkey),
                                           handler_for(specs[i].event));
      } catch (...) {
        trace_caught("taking a global shortcut");
        refused[i] = "the shortcut facility failed";
      }
    }
  }
  for (size_t i = 0; i < specs.size(); ++i)
    if (refused[i])
      emit_toast(app,
                 "Couldn't use " + specs[i].hotkey + " for " + specs[i].label +
                     ". Another app may own it.",
                 "error");
  // Shown after the error toasts, as an info toast, whenever the facility has a notice to give.
  if (app.take_shortcut_notice) {
    if (auto notice = app.take_shortcut_notice()) emit_toast(app, *notice, "info");
  }
}

void hotkey_pressed(const AppHandle& app, const std::string& event, bool pressed) {
  if (pressed) emit_event(app, event, nullptr);
}

}  // namespace tcm
