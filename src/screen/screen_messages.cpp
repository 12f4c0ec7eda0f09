#include "screen/screen_messages.hpp"

namespace tcm {

std::string no_display_message(const std::string& display) {
  if (display.empty())
    return "Tolvecam can't see a screen: no X display is set (DISPLAY is empty). Start Tolvecam "
           "from your desktop session.";
  return "Tolvecam couldn't open the X display \"" + display +
         "\". Check that its X server is running and lets Tolvecam connect.";
}

std::string screen_refused_message(const std::string& display, const std::string& cause) {
  return "The X server of display \"" + display + "\" refused to let Tolvecam read the screen: " +
         cause + ".";
}

std::string no_picture_message(const std::string& display) {
  return "The screen didn't send any picture: the X server of display \"" + display +
         "\" gave Tolvecam none within 4 seconds.";
}

std::string no_shared_picture_message() {
  return "The screen didn't send any picture: the stream the desktop's ScreenCast portal shared "
         "gave Tolvecam none within 4 seconds.";
}

std::string screen_ended_message(const std::string& cause) {
  return "The screen stream ended: " + cause + ".";
}

}  // namespace tcm
