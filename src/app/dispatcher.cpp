/*
 * Looks each page command up in the command table and hands it to the runtime. At-once handlers
 * are posted to the serial executor and answer from there; task handlers are spawned as coroutines
 * that answer when they finish. Before setup has produced a state, a known command gets an
 * internal error instead of running.
 */
#include "app/dispatcher.hpp"

namespace tcm {

namespace {

Error missing_state(const std::string& command) {
  return make_error(ErrorKind::internal,
                    "command `" + command + "` came before the application state was set up");
}

// A free function, so the coroutine owns its arguments rather than a lambda's captures.
asio::awaitable<void> run_task(TaskHandler handler, CommandCall call,
                               std::function<void(Answer)> respond) {
  // The handler returns only its answer; respond is called exactly once, after the task completes.
  Answer answer = co_await handler(std::move(call));
  respond(std::move(answer));
}

// A throw would end the pool's thread and leave the page's call unanswered.
Answer answer_of(const AtOnceHandler& handler, CommandCall& call) {
  // Errors become an internal-error answer carrying the command's name, so the page always hears
  // back.
  try {
    return handler(call);
  } catch (const std::exception& e) {
    return make_error(ErrorKind::internal,
                      "the command `" + call.command + "` ended abnormally: " + e.what());
  } catch (...) {
    return make_error(ErrorKind::internal, "the command `" + call.command + "` ended abnormally");
  }
}

}  // namespace

bool invoke_handler(const DispatchContext& ctx, Invocation inv) {
  const auto& table = command_table();
  auto it = table.find(inv.command);
  if (it == table.end()) return false;
  const CommandRoute& route = it->second;

  CommandCall call{inv.command, std::move(inv.args), ctx.state, ctx.app, ctx.runtime};
  // This check comes after the lookup, so an unknown name still returns false even before setup.
  if (!call.state) {
    inv.respond(missing_state(inv.command));
    return true;
  }
  // With no runtime in the context, the shared one is used, and handlers reach it through
  // call.runtime.
  Runtime& rt = ctx.runtime ? *ctx.runtime : shared_runtime();
  call.runtime = &rt;
  if (route.at_once) {
    asio::post(rt.serial(),
               [handler = route.at_once, call = std::move(call),
                respond = std::move(inv.respond)]() mutable { respond(answer_of(handler, call)); });
    return true;
  }
  // The call returns true as soon as the task is spawned; the answer arrives later through
  // respond.
  rt.spawn(run_task(route.task, std::move(call), std::move(inv.respond)));
  return true;
}

}  // namespace tcm
