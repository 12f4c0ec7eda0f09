#pragma once
// platform/: AppHandle is what the core gets instead of the window: the shell fills emit,
// monitors and focus; opener, notifier and shortcuts fill the rest. Paths, private folders and
// the single running copy are plain Linux helpers. Nothing in platform/ knows the application.
//
// What the core receives instead of the window shell: plain functions that the GTK shell fills,
// and that tests fill with recorders.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "media/monitor_info.hpp"

namespace tcm {

// One shortcut of a set bound together, where the desktop binds a set at once.
struct ShortcutRequest {
  std::string id;  // stays the same from run to run, so the desktop remembers the user's choice
  std::string description;  // what it does, as the desktop lists it
  std::string accelerator;
  std::function<void(bool pressed)> handler;
};

struct AppHandle {
  // Sends an event to every listener of the page; callable from any thread. A null payload
  // means "no payload".
  std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
  // Posts a desktop notification; failures are dropped.
  std::function<void(const std::string& title, const std::string& body)> notify;
  // Shows a file selected in the file manager. Answers why nothing could show it, or none.
  std::function<std::optional<std::string>(const std::string& path)> reveal;
  // Opens a folder, file or web address with its default application. Answers why nothing could
  // open it, or none.
  std::function<std::optional<std::string>(const std::string& path_or_url)> open;
  // The shell's monitors with their sizes in physical pixels, in the shell's order.
  std::function<std::vector<MonitorInfo>()> monitors;
  // Un-minimises and focuses the main window.
  std::function<void()> focus_main_window;
  // Global shortcuts. `register_shortcut` answers an error text when the key cannot be used.
  std::function<void()> unregister_all_shortcuts;
  std::function<std::optional<std::string>(const std::string& accelerator,
                                           std::function<void(bool pressed)> handler)>
      register_shortcut;
  // Filled instead of `register_shortcut` where the desktop binds the whole set in one request
  // (the GlobalShortcuts portal): one outcome per request, in order, none meaning bound.
  std::function<std::vector<std::optional<std::string>>(std::vector<ShortcutRequest>)>
      register_shortcuts;
  // A sentence on what the desktop's hotkeys cannot do, answered once; none after, and none
  // where they work everywhere.
  std::function<std::optional<std::string>()> take_shortcut_notice;
};

// Sends `event` to the page when the shell gave an emitter; a failure to emit is dropped, since
// the page may be gone already.
void emit_event(const AppHandle& app, const std::string& event, const nlohmann::json& payload);

// Sends the page a toast; `kind` is "info" or "error".
void emit_toast(const AppHandle& app, const std::string& message, const std::string& kind);

}  // namespace tcm
