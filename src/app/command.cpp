/*
 * Reads a command's JSON arguments by key; each failure is an invalid_input error that names the
 * command and the key.
 */
#include "app/command.hpp"

namespace tcm {

namespace {
Error arg_error(const std::string& command, const std::string& key, const std::string& why) {
  return make_error(ErrorKind::invalid_input,
                    "invalid args `" + key + "` for command `" + command + "`: " + why);
}
}  // namespace

Result<std::string> CommandCall::string_arg(const std::string& key) const {
  if (!args.is_object() || !args.contains(key))
    return arg_error(command, key, "command " + command + " missing required key " + key);
  const auto& v = args.at(key);
  if (!v.is_string()) return arg_error(command, key, "invalid type: expected a string");
  return v.get<std::string>();
}

Result<std::optional<std::string>> CommandCall::optional_string_arg(const std::string& key) const {
  // Missing and null both mean no value, so only a present value that is not a string is an error.
  if (!args.is_object() || !args.contains(key) || args.at(key).is_null())
    return std::optional<std::string>{};
  const auto& v = args.at(key);
  if (!v.is_string()) return arg_error(command, key, "invalid type: expected a string or null");
  return std::optional<std::string>{v.get<std::string>()};
}

Result<bool> CommandCall::bool_arg(const std::string& key) const {
  if (!args.is_object() || !args.contains(key))
    return arg_error(command, key, "command " + command + " missing required key " + key);
  const auto& v = args.at(key);
  if (!v.is_boolean()) return arg_error(command, key, "invalid type: expected a boolean");
  return v.get<bool>();
}

Result<nlohmann::json> CommandCall::json_arg(const std::string& key) const {
  if (!args.is_object() || !args.contains(key))
    return arg_error(command, key, "command " + command + " missing required key " + key);
  // Any JSON type passes here, null included; only a missing key or non-object args fail.
  return args.at(key);
}

}  // namespace tcm
