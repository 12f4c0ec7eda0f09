#pragma once
// Which kind of desktop session the program runs in: it decides how the screen is read and how
// hotkeys are bound.

namespace tcm {

enum class SessionKind { x11, wayland };

// Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE says "wayland"; X11 otherwise.
SessionKind session_kind();

}  // namespace tcm
