/*
 * Tells a Wayland session from an X11 one by the environment alone; an empty WAYLAND_DISPLAY does
 * not count.
 */
#include "platform/session_kind.hpp"

#include <cstdlib>
#include <string_view>

namespace tcm {

SessionKind session_kind() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if ((display && *display) || (type && std::string_view(type) == "wayland"))
    return SessionKind::wayland;
  return SessionKind::x11;
}

}  // namespace tcm
