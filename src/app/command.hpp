#pragma once
// One page command on its way through the dispatcher.
#include <asio.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "util/answer.hpp"

namespace tcm {

// Everything a handler may take: its JSON arguments by key, the shared state and the app.
struct CommandCall {
  std::string command;
  nlohmann::json args;
  std::shared_ptr<AppState> state;
  AppHandle app;
  Runtime* runtime = nullptr;

  // A required string argument; missing or not a string is an argument error.
  Result<std::string> string_arg(const std::string& key) const;
  // A string argument that may be missing or null.
  Result<std::optional<std::string>> optional_string_arg(const std::string& key) const;
  // A required true or false.
  Result<bool> bool_arg(const std::string& key) const;
  // A required argument of any JSON type.
  Result<nlohmann::json> json_arg(const std::string& key) const;
};

// What the shell hands over: the name, the argument object, and where the one answer goes.
struct Invocation {
  std::string command;
  nlohmann::json args;
  std::function<void(Answer)> respond;
};

// What the dispatcher needs from the shell besides the invocation.
struct DispatchContext {
  std::shared_ptr<AppState> state;  // null before the setup hook registered it
  AppHandle app;
  Runtime* runtime = nullptr;
};

}  // namespace tcm
