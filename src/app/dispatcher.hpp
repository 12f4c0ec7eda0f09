#pragma once
#include <asio.hpp>
#include <functional>
#include <map>
#include <string>

#include "app/command.hpp"

namespace tcm {

// A short command without a task of its own. Several wait on the main lock, so none runs on the
// dispatching thread (the window's): they run one at a time on the runtime's serial executor, in
// the order the page sent them, so that none overtakes an earlier one, and answer from there.
using AtOnceHandler = std::function<Answer(CommandCall&)>;
// A command that runs as a task on the asynchronous runtime.
using TaskHandler = std::function<asio::awaitable<Answer>(CommandCall)>;

struct CommandRoute {
  AtOnceHandler at_once;  // exactly one of the two is set
  TaskHandler task;
};

// Every routed command by its exact name.
const std::map<std::string, CommandRoute>& command_table();

// Routes one invocation without waiting for it. False ("not handled") for a name that is not a
// command; the shell then rejects the call itself. True once the call is answered or queued, or
// its task has been started.
bool invoke_handler(const DispatchContext& ctx, Invocation inv);

}  // namespace tcm
