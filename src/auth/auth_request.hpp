#pragma once
// The single road to the account server.
#include <asio.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "auth/auth_config.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace tcm {

inline constexpr const char* kUnreachableText =
    "Couldn't reach the sign-in server. Check your internet connection.";
inline constexpr const char* kSomethingWrongText = "Something went wrong. Try again.";

// POSTs `body` as compact JSON to the base URL followed by `path` (which carries its own,
// already encoded, query). The reply's JSON value (null when the body is empty, not JSON or cut
// off) for a 2xx status; otherwise the text for the user.
asio::awaitable<Result<nlohmann::json>> auth_request(const AuthConfig& cfg, std::string path,
                                                     std::optional<std::string> token,
                                                     nlohmann::ordered_json body);

// The message a failure status shows: the first string among "msg", "error_description",
// "message" and "error", else the generic text.
std::string auth_failure_text(const nlohmann::json& reply);

}  // namespace tcm
