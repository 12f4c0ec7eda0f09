#pragma once
// Events the capture side sends to the page (through emit_event); a failure to emit is dropped.
#include <functional>
#include <string>

#include "platform/app_handle.hpp"

namespace tcm {

void emit_library_changed(const AppHandle& app);
// {"what": "buffer"} or {"what": "recording"}
void emit_capture_stopped(const AppHandle& app, const std::string& what);
// An error toast for each message, for what a running capture meets later (a sound server
// that went away).
std::function<void(const std::string& message)> toast_later(const AppHandle& app);

}  // namespace tcm
