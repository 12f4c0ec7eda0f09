#include "capture/capture_start.hpp"

namespace tcm {

asio::awaitable<Answer> run_capture_command(const CommandCall& call,
                                            Answer (*body)(const AppHandle&, AppState&)) {
  auto job = [app = call.app, state = call.state, body]() -> Answer { return body(app, *state); };
  auto answer = co_await run_blocking(call.runtime->blocking_pool(), std::move(job));
  co_return answer;
}

}  // namespace tcm
