#pragma once
// auth/: AuthConfig names the account server and the session file; the account commands
// ask it through auth_request over HttpClient (a thread of its own) and keep the tokens with
// session; google_sign_in runs PKCE through the loopback callback_server.
//
// The account commands of the page. Each answers a value; failures are told inside it.
#include <asio.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "auth/auth_config.hpp"

namespace tcm {

inline constexpr const char* kNotConfiguredText =
    "Tolvecam isn't connected to an account server yet (missing Supabase keys).";

// {"user": User or null}; refreshes a session that expires within a minute. Never removes or
// empties the session file.
asio::awaitable<nlohmann::ordered_json> auth_user(const AuthConfig& cfg);
asio::awaitable<nlohmann::ordered_json> auth_sign_up(const AuthConfig& cfg, std::string email,
                                                     std::string password);
asio::awaitable<nlohmann::ordered_json> auth_sign_in(const AuthConfig& cfg, std::string email,
                                                     std::string password);
// {"ok":true} or {"error": text}.
asio::awaitable<nlohmann::ordered_json> auth_reset_password(const AuthConfig& cfg,
                                                            std::string email);
// Tells the server when a token is stored, then forgets the session whatever it answered. null.
asio::awaitable<nlohmann::ordered_json> auth_sign_out(const AuthConfig& cfg);

// The password-reset path with the product web site as the place the mail leads back to.
std::string reset_password_path();

}  // namespace tcm
