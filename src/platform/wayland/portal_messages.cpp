/*
 * Builds the texts the user sees when the Wayland screen cannot be shared, each naming the missing
 * piece or the refusal and ending with its cause. The two messages about a missing bus or portal
 * share one opening clause on what is needed; the rest are whole sentences by themselves.
 */
#include "platform/wayland/portal_messages.hpp"

namespace tcm {

namespace {
// Has no closing period: each user appends its own clause and the final period.
const char* const kNeeds =
    "In a Wayland session Tolvecam reads the screen through the desktop's ScreenCast portal "
    "(xdg-desktop-portal with the portal backend of your desktop: xdg-desktop-portal-gnome, "
    "-kde or -wlr)";
}

std::string no_session_bus_message(const std::string& cause) {
  return std::string(kNeeds) +
         ", which is reached on the session bus, and there is none: " + cause + ".";
}

std::string no_portal_message(const std::string& cause) {
  return std::string(kNeeds) + ", and this desktop offers none: " + cause + ".";
}

std::string portal_without_monitors_message() {
  return "The desktop's ScreenCast portal cannot share a whole screen, so Tolvecam cannot "
         "record it.";
}

std::string portal_refused_message() {
  return "Sharing the screen was declined, so Tolvecam cannot record it. Start again and "
         "choose the screen to share.";
}

std::string portal_failed_message(const std::string& method, const std::string& cause) {
  return "The desktop's ScreenCast portal could not share the screen (" + method + "): " + cause +
         ".";
}

std::string portal_no_answer_message(const std::string& method, unsigned seconds) {
  return "The desktop's ScreenCast portal gave no answer to " + method + " within " +
         std::to_string(seconds) + " seconds.";
}

std::string pipewire_failed_message(const std::string& cause) {
  return "The shared screen's stream could not be read from PipeWire: " + cause + ".";
}

}  // namespace tcm
