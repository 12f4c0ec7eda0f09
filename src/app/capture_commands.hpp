#pragma once
// The capture commands as the dispatcher runs them: each body runs on the blocking pool.
#include <asio.hpp>

#include "app/dispatcher.hpp"

namespace tcm {

// A capture command's body; it blocks.
using CaptureBody = Answer (*)(const AppHandle&, CaptureState&);

// Runs a capture command's whole body on the blocking pool. The bodies wait for ffmpeg, the
// capture start and each other, which must never hold a worker of the runtime.
asio::awaitable<Answer> run_capture_command(CommandCall call, CaptureBody body);

// The command that runs `body` that way.
TaskHandler capture_command(CaptureBody body);

// Answers the array of sources in display order.
asio::awaitable<Answer> sources_list(CommandCall call);

}  // namespace tcm
