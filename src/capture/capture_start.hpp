#pragma once
// A capture start under way. A second start of the same kind waits for it and answers as it
// does, so two captures never run into one slot.
#include <future>
#include <memory>

#include "app/command.hpp"

namespace tcm {

struct CaptureStart {
  std::promise<Answer> done;
  std::shared_future<Answer> answer = done.get_future().share();
};

// Runs a capture command's whole body on the blocking pool. The bodies wait for ffmpeg, the
// capture start and each other, which must never hold a worker of the runtime.
asio::awaitable<Answer> run_capture_command(const CommandCall& call,
                                            Answer (*body)(const AppHandle&, AppState&));

}  // namespace tcm
