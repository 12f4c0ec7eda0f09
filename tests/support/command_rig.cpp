/*
 * Runs dispatcher commands from a plain test thread by turning each answer callback into a future.
 * home_state lays out an AppState in a throw-away home. stop_captures ends whatever capture its
 * slots still hold. CommandRig combines these, so that its destructor stops the captures before
 * its runtime and recorder go.
 */
#include "support/command_rig.hpp"

#include <stdexcept>

#include "capture/session_stop.hpp"
#include "capture/sessions.hpp"

namespace tcm::test {

namespace fs = std::filesystem;

std::future<Answer> dispatch(const DispatchContext& ctx, const std::string& command,
                             nlohmann::json args) {
  // The promise is shared because the answer callback may run after this function has returned.
  auto p = std::make_shared<std::promise<Answer>>();
  auto f = p->get_future();
  Invocation inv{command, std::move(args), [p](Answer a) { p->set_value(std::move(a)); }};
  // Without a handler, the callback would never run and get() would block forever.
  if (!invoke_handler(ctx, std::move(inv))) throw std::runtime_error("no handler for " + command);
  return f;
}

Answer dispatch_and_wait(const DispatchContext& ctx, const std::string& command,
                         nlohmann::json args) {
  return dispatch(ctx, command, std::move(args)).get();
}

std::shared_ptr<AppState> home_state(const TempHome& home, const Settings& settings) {
  auto state = std::make_shared<AppState>();
  state->data_dir = home.data_dir();
  state->clips_dir = home.clips_dir();
  fs::create_directories(state->clips_dir);
  state->buffer_dir = home.buffer_dir();
  state->recovery_dir = state->data_dir / "recording-in-progress";
  *state->slots.lock() = CaptureSlots(settings);
  return state;
}

void stop_captures(AppState& state) {
  std::unique_ptr<BufferSession> buffer;
  std::unique_ptr<RecordingSession> recording;
  {
    // Both sessions are taken out under the slots lock, and they are stopped only after the lock
    // is released.
    auto slots = state.slots.lock();
    buffer = slots->buffer.take();
    recording = slots->recording.take();
  }
  stop_buffer_session(std::move(buffer));
  if (recording) stop_capture_session(std::move(recording->session));
}

CommandRig::CommandRig(const TempHome& home, const Settings& settings)
    : state(home_state(home, settings)) {}

// Members are destroyed after this body runs, so the runtime and the recorder still exist while
// the captures stop.
CommandRig::~CommandRig() { stop_captures(*state); }

}  // namespace tcm::test
