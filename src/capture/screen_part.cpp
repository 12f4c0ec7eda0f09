#include "capture/screen_part.hpp"

namespace tcm {

void stop_screen_part(ScreenPart&) {}

}  // namespace tcm
