#include "app/capture_commands.hpp"

#include "capture/capture_sources.hpp"
#include "capture/clip_save.hpp"
#include "capture/recording.hpp"
#include "capture/replay_buffer.hpp"

namespace tcm {

asio::awaitable<Answer> run_capture_command(CommandCall call, CaptureBody body) {
  auto job = [app = call.app, state = call.state, body]() -> Answer { return body(app, *state); };
  auto answer = co_await run_blocking(call.runtime->blocking_pool(), std::move(job));
  co_return answer;
}

TaskHandler capture_command(CaptureBody body) {
  // Not a coroutine: the call is moved into run_capture_command's frame, which owns it.
  return [body](CommandCall call) { return run_capture_command(std::move(call), body); };
}

asio::awaitable<Answer> sources_list(CommandCall call) {
  AppHandle app = call.app;
  // The monitor query waits for the main thread, so it runs on the pool too.
  // Named, not written inside the co_await: g++ 12 would destroy the closure twice.
  auto job = [app] { return list_session_sources(app); };
  auto answer = co_await run_blocking(call.runtime->blocking_pool(), std::move(job));
  auto listed = CO_TRY(std::move(answer));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& source : listed) out.push_back(capture_source_json(source));
  co_return out;
}

}  // namespace tcm
