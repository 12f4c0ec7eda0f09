#include "app/capture_commands.hpp"

#include "capture/capture_sources.hpp"
#include "capture/clip_save.hpp"
#include "capture/recording.hpp"
#include "capture/replay_buffer.hpp"

namespace tcm {

asio::awaitable<Answer> run_capture_command(const CommandCall& call,
                                            Answer (*body)(const AppHandle&, CaptureState&)) {
  auto job = [app = call.app, state = call.state, body]() -> Answer { return body(app, *state); };
  auto answer = co_await run_blocking(call.runtime->blocking_pool(), std::move(job));
  co_return answer;
}

asio::awaitable<Answer> buffer_start(CommandCall call) {
  co_return co_await run_capture_command(call, buffer_start_blocking);
}

asio::awaitable<Answer> buffer_stop(CommandCall call) {
  co_return co_await run_capture_command(call, buffer_stop_blocking);
}

asio::awaitable<Answer> clip_save(CommandCall call) {
  co_return co_await run_capture_command(call, clip_save_blocking);
}

asio::awaitable<Answer> record_start(CommandCall call) {
  co_return co_await run_capture_command(call, record_start_blocking);
}

asio::awaitable<Answer> record_finish(CommandCall call) {
  co_return co_await run_capture_command(call, record_finish_blocking);
}

asio::awaitable<Answer> sources_list(CommandCall call) {
  AppHandle app = call.app;
  // The monitor query waits for the main thread, so it runs on the pool too.
  // Named, not written inside the co_await: g++ 12 would destroy the closure twice.
  auto job = [app] { return sources_list_task(monitor_labels(app)); };
  auto listed = co_await run_blocking(call.runtime->blocking_pool(), std::move(job));
  if (!listed) co_return Error{listed.error()};
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& source : *listed) out.push_back(capture_source_json(source));
  co_return out;
}

}  // namespace tcm
