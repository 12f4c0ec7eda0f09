#pragma once
// The program's state and commands without its window: the folders of a throw-away home, the
// capture settings in its slots, and each command run through the dispatcher as the page's bridge
// runs it.
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "support/recorder.hpp"
#include "support/temp_home.hpp"

namespace tcm::test {

// Starts one command; the answer arrives later. A name no handler takes throws: its answer would
// never come.
std::future<Answer> dispatch(const DispatchContext& ctx, const std::string& command,
                             nlohmann::json args = nlohmann::json::object());
// Runs one command and waits for its answer.
Answer dispatch_and_wait(const DispatchContext& ctx, const std::string& command,
                         nlohmann::json args = nlohmann::json::object());

// A state whose folders lie in `home` as the program's start lays them out, the clips folder
// made, with `settings` in its capture slots.
std::shared_ptr<AppState> home_state(const TempHome& home, const Settings& settings = {});

// Stops the buffer and the recording the state still runs, so that none outlives the servers it
// records.
void stop_captures(AppState& state);

// A home state with its own runtime and recorder; what still runs stops with it.
class CommandRig {
 public:
  CommandRig(const TempHome& home, const Settings& settings);
  ~CommandRig();
  CommandRig(const CommandRig&) = delete;
  CommandRig& operator=(const CommandRig&) = delete;

  DispatchContext context() { return DispatchContext{state, recorder.handle(), &runtime}; }
  Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return dispatch_and_wait(context(), command, std::move(args));
  }
  std::future<Answer> call_async(const std::string& command,
                                 nlohmann::json args = nlohmann::json::object()) {
    return dispatch(context(), command, std::move(args));
  }

  Runtime runtime;
  Recorder recorder;
  std::shared_ptr<AppState> state;
};

}  // namespace tcm::test
