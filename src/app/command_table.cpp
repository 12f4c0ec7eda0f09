// Routes every page command to the handler of its subsystem. Arguments are taken here, by key,
// before a handler runs.
#include "app/app_info.hpp"
#include "app/capture_commands.hpp"
#include "app/dispatcher.hpp"
#include "app/library_commands.hpp"
#include "app/settings_commands.hpp"
#include "auth/account_commands.hpp"
#include "auth/google_sign_in.hpp"
#include "capture/capture_state.hpp"
#include "capture/clip_save.hpp"
#include "capture/recording.hpp"
#include "capture/replay_buffer.hpp"

namespace tcm {

namespace {

// Leaves the task member empty. invoke_handler checks at_once first, so a route built here is
// always posted to the serial executor.
CommandRoute at_once(AtOnceHandler h) { return CommandRoute{std::move(h), nullptr}; }
// Leaves at_once empty, so invoke_handler spawns the handler as a coroutine on the runtime.
CommandRoute task(TaskHandler h) { return CommandRoute{nullptr, std::move(h)}; }

// Each name is a key of the map, and lookups match it exactly. Assigning a name a second time
// would silently replace the earlier route.
std::map<std::string, CommandRoute> build_table() {
  std::map<std::string, CommandRoute> t;

  // At-once lambdas take the call by reference because they run to completion before it goes away.
  // Task lambdas below take it by value, so the coroutine frame keeps its own copy across
  // suspensions.
  t["app_info"] = at_once([](CommandCall& c) -> Answer { return app_info(*c.state); });
  t["auth_configured"] = at_once([](CommandCall& c) -> Answer {
    return nlohmann::ordered_json(auth_is_configured(c.state->auth));
  });

  t["settings_get"] = at_once([](CommandCall& c) -> Answer { return settings_get(*c.state); });
  t["settings_set"] = at_once([](CommandCall& c) -> Answer {
    // If "patch" cannot be taken, TRY makes the argument's error the answer, so settings_set never
    // runs with a bad argument.
    return settings_set(*c.state, c.app, TRY(c.json_arg("patch")));
  });
  t["hotkeys_pause"] = at_once([](CommandCall& c) -> Answer {
    return hotkeys_pause(*c.state, c.app, TRY(c.bool_arg("paused")));
  });

  t["auth_user"] = task([](CommandCall c) -> asio::awaitable<Answer> {
    co_return co_await auth_user(c.state->auth);
  });
  t["auth_sign_up"] = task([](CommandCall c) -> asio::awaitable<Answer> {
    // Arguments are taken in order, so a missing email is reported before the password is looked
    // at. The strings are then moved into the call, because the frame owns them.
    auto email = CO_TRY(c.string_arg("email"));
    auto password = CO_TRY(c.string_arg("password"));
    co_return co_await auth_sign_up(c.state->auth, std::move(email), std::move(password));
  });
  t["auth_sign_in"] = task([](CommandCall c) -> asio::awaitable<Answer> {
    auto email = CO_TRY(c.string_arg("email"));
    auto password = CO_TRY(c.string_arg("password"));
    co_return co_await auth_sign_in(c.state->auth, std::move(email), std::move(password));
  });
  t["auth_google"] = task([](CommandCall c) -> asio::awaitable<Answer> {
    // The runtime pointer is never null here: invoke_handler fills it in before any handler runs.
    co_return co_await auth_google(c.state->auth, c.app, *c.runtime);
  });
  t["auth_reset_password"] = task([](CommandCall c) -> asio::awaitable<Answer> {
    auto email = CO_TRY(c.string_arg("email"));
    co_return co_await auth_reset_password(c.state->auth, std::move(email));
  });
  t["auth_sign_out"] = task([](CommandCall c) -> asio::awaitable<Answer> {
    co_return co_await auth_sign_out(c.state->auth);
  });

  // Passed as it stands, so sources_list itself must have the TaskHandler signature.
  t["sources_list"] = task(sources_list);

  // Each blocking capture function is wrapped by capture_command into a task handler.
  t["buffer_start"] = task(capture_command(buffer_start_blocking));
  t["buffer_stop"] = task(capture_command(buffer_stop_blocking));
  t["clip_save"] = task(capture_command(clip_save_blocking));
  t["record_start"] = task(capture_command(record_start_blocking));
  t["record_finish"] = task(capture_command(record_finish_blocking));
  // As an at-once command, it queues behind any earlier at-once command on the serial executor.
  t["capture_state"] = at_once([](CommandCall& c) -> Answer { return capture_state(*c.state); });

  t["library_list"] = at_once([](CommandCall& c) -> Answer { return library_list(*c.state); });
  t["library_rename"] = at_once([](CommandCall& c) -> Answer {
    // Keys are looked up exactly as the page spells them, including the camel-case "newBase".
    auto name = TRY(c.string_arg("name"));
    auto new_base = TRY(c.string_arg("newBase"));
    return library_rename(*c.state, c.app, name, new_base);
  });
  t["library_delete"] = at_once([](CommandCall& c) -> Answer {
    return library_delete(*c.state, c.app, TRY(c.string_arg("name")));
  });
  t["library_reveal"] = at_once([](CommandCall& c) -> Answer {
    // An absent name gives an empty optional, which library_reveal takes as a request to open the
    // clips folder.
    return library_reveal(*c.state, c.app, TRY(c.optional_string_arg("name")));
  });

  return t;
}

}  // namespace

const std::map<std::string, CommandRoute>& command_table() {
  // A function-local static is built on the first call, and the language makes that initialisation
  // thread-safe. Every later call shares the same map.
  static const std::map<std::string, CommandRoute> table = build_table();
  return table;
}

}  // namespace tcm
