#pragma once
// The X server's monitors, which the program offers as displays.
#include <cstdint>
#include <string>
#include <vector>

#include "media/monitor_info.hpp"
#include "util/result.hpp"

namespace tcm {

// The RandR monitors of the default screen in the server's order; the whole screen as one
// monitor when the server has no RandR. An error when no X display can be opened.
Result<std::vector<MonitorInfo>> list_x11_monitors();

}  // namespace tcm
