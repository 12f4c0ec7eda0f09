#pragma once
// Events the capture side sends to the page (through emit_event); a failure to emit is dropped.
#include <string>

#include "platform/app_handle.hpp"

namespace tcm {

void emit_library_changed(const AppHandle& app);
// {"what": "buffer"} or {"what": "recording"}
void emit_capture_stopped(const AppHandle& app, const std::string& what);

}  // namespace tcm
