#pragma once
// platform/shortcuts/: install_global_shortcuts fills the shortcut members of AppHandle;
// accelerator turns the page's hotkey text into key codes and modifiers, which are grabbed here.
//
// System-wide hotkeys on X11: passive key grabs on the root window, made and delivered on the
// thread that runs the GLib main loop. On a Wayland desktop the GlobalShortcuts portal binds them
// where the desktop has one (portal_shortcuts); elsewhere the grabs go to XWayland.
#include <functional>
#include <optional>
#include <string>

#include "platform/app_handle.hpp"

namespace tcm {

// Called on the main loop's thread: true when the key goes down, false when it comes up.
using ShortcutHandler = std::function<void(bool pressed)>;

// Parses `accelerator` and grabs it on the main loop's thread, waiting for the X server's answer.
// An error text when the text does not parse, the X server cannot be reached, this program holds
// the same shortcut already, or another client holds the key.
std::optional<std::string> register_global_shortcut(const std::string& accelerator,
                                                    ShortcutHandler handler);
// Releases every grab made through register_global_shortcut.
void unregister_all_global_shortcuts();

// Said once where a Wayland desktop has no GlobalShortcuts portal.
inline constexpr const char* kNoPortalNotice =
    "This desktop has no global shortcuts portal, so the hotkeys work only while a game or "
    "window that runs through XWayland has the focus.";

// The global-shortcut plug-in: fills the shortcut members of `app`. In a Wayland session it asks
// the session bus for the GlobalShortcuts portal first.
void install_global_shortcuts(AppHandle& app);

}  // namespace tcm
