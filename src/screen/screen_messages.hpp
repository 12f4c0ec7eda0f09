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

// The sound side, from the sound server's cause (lower case, no full stop). Each keeps the
// sentence it has always started with and adds what the user can do.
inline constexpr const char* kMicrophoneOffMessage =
    "Microphone is off: the sound server has no microphone to record. Plug one in or choose it "
    "as the default input, then start again.";
// The system sound cannot be recorded, so the start fails.
std::string sound_attach_message(const std::string& cause);
// The microphone cannot be recorded, so the capture runs without it; `no_microphone` when the
// server simply has none.
std::string microphone_off_message(const std::string& cause, bool no_microphone);
// The sound server went away while a capture runs.
std::string sound_away_message(const std::string& cause);

}  // namespace tcm
