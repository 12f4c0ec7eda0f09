/*
 * Builds the sentences the user reads when screen or sound capture fails. Each one wraps the
 * display name or the sound server's cause in fixed wording; cause strings arrive lower case with
 * no full stop, and these functions add the capital or the full stop.
 */
#include "screen/screen_messages.hpp"

#include <cctype>

namespace tcm {

std::string no_display_message(const std::string& display) {
  // An empty display means DISPLAY was unset, so there is no server to name and the text gives
  // none.
  if (display.empty())
    return "Tolvecam can't see a screen: no X display is set (DISPLAY is empty). Start Tolvecam "
           "from your desktop session.";
  return "Tolvecam couldn't open the X display \"" + display +
         "\". Check that its X server is running and lets Tolvecam connect.";
}

std::string screen_refused_message(const std::string& display, const std::string& cause) {
  return "The X server of display \"" + display +
         "\" refused to let Tolvecam read the screen: " + cause + ".";
}

std::string no_picture_message(const std::string& display) {
  return "The screen didn't send any picture: the X server of display \"" + display +
         "\" gave Tolvecam none within 4 seconds.";
}

namespace {

// Only the first byte goes through toupper; "connection refused" becomes "Connection refused.",
// and an empty cause becomes just ".".
std::string sentence(std::string cause) {
  if (!cause.empty())
    cause[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cause[0])));
  return cause + ".";
}

}  // namespace

std::string sound_attach_message(const std::string& cause) {
  return "Couldn't attach to the sound stream. " + sentence(cause);
}

std::string microphone_off_message(const std::string& cause, bool no_microphone) {
  // When the server has no microphone, the cause is ignored in favour of the fixed text.
  if (no_microphone) return kMicrophoneOffMessage;
  // Example: the cause "access denied" gives "Microphone is off: access denied. Check that ...".
  return "Microphone is off: " + cause +
         ". Check that the sound server runs and lets Tolvecam record, then start again.";
}

std::string sound_away_message(const std::string& cause) {
  // Unlike a failed start, this text tells the user the capture goes on with silence.
  return "Sound is off: " + cause +
         ". The capture goes on with silence and takes the sound up again as soon as the sound "
         "server is back.";
}

std::string no_shared_picture_message() {
  return "The screen didn't send any picture: the stream the desktop's ScreenCast portal shared "
         "gave Tolvecam none within 4 seconds.";
}

// The cause is embedded as is, so it is expected without a trailing full stop.
std::string screen_ended_message(const std::string& cause) {
  return "The screen stream ended: " + cause + ".";
}

}  // namespace tcm
