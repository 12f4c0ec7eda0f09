#include "capture/capture_start.hpp"

#include "util/trace.hpp"

namespace tcm {

StartMark::~StartMark() {
  if (ended_) return;
  try {
    {
      auto slots = state_.capture.lock();
      if ((*slots).*starting_ == mine_) ((*slots).*starting_).reset();
    }
    mine_->done.set_value(make_error(ErrorKind::internal, "the blocking task ended abnormally"));
  } catch (...) {
    // Nothing more can be done for the waiting starts while this one unwinds.
    trace_caught("ending an unfinished capture start");
  }
}

asio::awaitable<Answer> run_capture_command(const CommandCall& call,
                                            Answer (*body)(const AppHandle&, AppState&)) {
  auto job = [app = call.app, state = call.state, body]() -> Answer { return body(app, *state); };
  auto answer = co_await run_blocking(call.runtime->blocking_pool(), std::move(job));
  co_return answer;
}

}  // namespace tcm
