#pragma once
// The capture commands as the dispatcher runs them: each body runs on the blocking pool.
#include <asio.hpp>

#include "app/command.hpp"

namespace tcm {

// Runs a capture command's whole body on the blocking pool. The bodies wait for ffmpeg, the
// capture start and each other, which must never hold a worker of the runtime.
asio::awaitable<Answer> run_capture_command(const CommandCall& call,
                                            Answer (*body)(const AppHandle&, CaptureState&));

asio::awaitable<Answer> buffer_start(CommandCall call);
asio::awaitable<Answer> buffer_stop(CommandCall call);
asio::awaitable<Answer> clip_save(CommandCall call);
asio::awaitable<Answer> record_start(CommandCall call);
asio::awaitable<Answer> record_finish(CommandCall call);
// Answers the array of sources in display order.
asio::awaitable<Answer> sources_list(CommandCall call);

}  // namespace tcm
