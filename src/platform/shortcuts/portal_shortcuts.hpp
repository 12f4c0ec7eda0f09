#pragma once
// System-wide hotkeys on a Wayland desktop that offers the GlobalShortcuts portal: the set is
// bound in a portal session of its own, and the portal's Activated and Deactivated signals call
// the handlers on the thread that runs the GLib main loop.
#include <optional>
#include <string>
#include <vector>

#include "platform/app_handle.hpp"

namespace tcm {

// Looks for the portal on the session bus. When it offers GlobalShortcuts (version 1 or later),
// starts listening for its signals on the calling thread's main context and answers true.
bool connect_shortcuts_portal();

// Closes the session bound before, opens a new one and binds `requests` in it with their
// accelerators as preferred triggers, waiting for the portal's answer. One outcome per request:
// none when bound, else why not.
std::vector<std::optional<std::string>> bind_portal_shortcuts(
    std::vector<ShortcutRequest> requests);

// Closes the session, so the desktop drops its shortcuts; their handlers are forgotten.
void unbind_portal_shortcuts();

}  // namespace tcm
