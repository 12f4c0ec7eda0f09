#pragma once
// Full recordings: Matroska into the recovery folder while they run.
#include "app/command.hpp"
#include "capture/sessions.hpp"

namespace tcm {

// The blocking part of record_start: the recovery folder, the file name and a running capture.
Result<RecordingSession> record_start_task(const AppHandle& app, AppState& state);

// The commands' bodies; they block.
Answer record_start_blocking(const AppHandle& app, AppState& state);
Answer record_finish_blocking(const AppHandle& app, AppState& state);

asio::awaitable<Answer> record_start(CommandCall call);
asio::awaitable<Answer> record_finish(CommandCall call);

}  // namespace tcm
