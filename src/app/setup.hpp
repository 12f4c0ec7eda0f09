#pragma once
#include <memory>

#include "app/app_state.hpp"
#include "platform/app_handle.hpp"
#include "util/result.hpp"

namespace tcm {

// Builds the shared state and brings up what runs for the life of the process. An error ends
// the process with its text.
Result<std::shared_ptr<AppState>> setup_app(const AppHandle& app, const AccountServer& server);

// The shell's last event: takes the running captures out and ends them so nothing is lost.
void on_exit_event(const AppHandle& app, const std::shared_ptr<AppState>& state);

}  // namespace tcm
