#pragma once
// The background thread that warms up the encoder choice, salvages recordings an earlier run
// left unfinished, and notices captures whose ffmpeg has exited.
#include <memory>
#include <stop_token>

#include "app/app_state.hpp"
#include "platform/app_handle.hpp"

namespace tcm {

// Runs until `stop` is requested; the program's own thread is never stopped.
void capture_watchdog(AppHandle app, std::shared_ptr<AppState> state, std::stop_token stop = {});

// Remuxes every "*.mkv" of the recovery folder into the library, except files of recordings
// running in this process. Answers how many were salvaged.
size_t recover_unfinished_recordings(const AppHandle& app, AppState& state);

// One look at the running captures: a dead buffer is taken out and stopped, a dead recording is
// reported once.
void check_captures(const AppHandle& app, AppState& state);

// Starts the detached watchdog thread of the program.
void start_capture_watchdog(const AppHandle& app, std::shared_ptr<AppState> state);

}  // namespace tcm
