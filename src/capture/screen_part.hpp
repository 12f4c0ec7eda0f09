#pragma once
// The screen side of a capture session: stream, stop flag, pumps and sound pipe.

namespace tcm {

struct ScreenPart {};

// Sets the stop flag, joins the pumps, releases the sound pipe and stops the stream.
void stop_screen_part(ScreenPart& part);

}  // namespace tcm
