#pragma once
// Signing in with Google through the account server's browser sign-in.
#include <asio.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "auth/auth_config.hpp"
#include "auth/callback_server.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace tcm {

// Opens the authorize page in the browser, waits (on the blocking pool) for it to come back with
// a code, exchanges the code and stores the session. Answers an AuthResult and always brings the
// window back to the front. A browser that cannot be opened ends it at once with the reason.
asio::awaitable<nlohmann::ordered_json> auth_google(
    const AuthConfig& cfg, const AppHandle& app, Runtime& rt,
    std::chrono::milliseconds wait_limit = kGoogleWaitLimit);

}  // namespace tcm
