#pragma once
// What the user reads when the screen cannot be captured, in the words of an X11 desktop: the
// display by name and the real cause, never advice about a permission this system does not have.
#include <string>

namespace tcm {

// No connection to the X display `display` (DISPLAY's value; empty when unset).
std::string no_display_message(const std::string& display);
// The X server took the connection but would not hand out the screen's pixels.
std::string screen_refused_message(const std::string& display, const std::string& cause);
// The stream ran but gave no picture within the start's wait.
std::string no_picture_message(const std::string& display);
// The same for the screen a Wayland desktop shares through its portal.
std::string no_shared_picture_message();
// The screen's stream stopped giving pictures for good (`cause` from the stream).
std::string screen_ended_message(const std::string& cause);

}  // namespace tcm
