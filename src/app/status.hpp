#pragma once
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "platform/app_handle.hpp"

namespace tcm {

// Sends the page a toast; `kind` is "info" or "error". Failures are dropped.
void emit_toast(const AppHandle& app, const std::string& message, const std::string& kind);

// Recounts the clips and reads the capture slots, keeps the status for presence and sends it to
// the presence thread when it runs. The caller must hold neither lock of the state.
void refresh_status(AppState& state);

}  // namespace tcm
