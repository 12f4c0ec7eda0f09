#pragma once
// What the user reads when the screen of a Wayland session cannot be had: which piece of the
// desktop is missing or who said no, in plain words.
#include <string>

namespace tcm {

// No session bus to reach the portal on.
std::string no_session_bus_message(const std::string& cause);
// Nothing answers as the ScreenCast portal.
std::string no_portal_message(const std::string& cause);
// The portal cannot share a whole monitor.
std::string portal_without_monitors_message();
// The user (or the desktop for them) declined to share the screen.
std::string portal_refused_message();
// A portal call failed.
std::string portal_failed_message(const std::string& method, const std::string& cause);
// A portal request got no answer in time (a dialog left open).
std::string portal_no_answer_message(const std::string& method, unsigned seconds);
// The PipeWire stream of a shared screen could not be opened or read.
std::string pipewire_failed_message(const std::string& cause);

}  // namespace tcm
