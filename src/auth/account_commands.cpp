/*
 * Runs the page's account commands as coroutines. Each one posts JSON to the account server
 * through auth_request and turns the reply, or its failure text, into a JSON answer. The session
 * file is kept through read_session, save_session and remove_session. When auth_is_configured
 * fails, every command answers at once without a request, except sign-out, which still removes the
 * session. current_user serves a stored user while it has time left and otherwise trades the
 * refresh token for a new session.
 */
#include "auth/account_commands.hpp"

#include "auth/auth_request.hpp"
#include "auth/session.hpp"
#include "auth/url_codec.hpp"
#include "util/answer.hpp"

namespace tcm {

namespace {

// Because ordered_json keeps insertion order, the body goes out as {"email":…,"password":…}.
nlohmann::ordered_json credentials(std::string email, std::string password) {
  nlohmann::ordered_json body;
  body["email"] = std::move(email);
  body["password"] = std::move(password);
  return body;
}

nlohmann::ordered_json user_answer(const std::optional<User>& user) {
  nlohmann::ordered_json answer;
  // The user's keys go out sorted here, unlike in the sign-in answers.
  answer["user"] = user ? nlohmann::ordered_json(nlohmann::json(user_to_json(*user)))
                        : nlohmann::ordered_json(nullptr);
  return answer;
}

// The stored or refreshed user of the session file.
asio::awaitable<std::optional<User>> current_user(const AuthConfig& cfg) {
  // No file, or a file that is not a JSON object, means no one is signed in.
  auto stored = read_session(cfg.session_path);
  if (!stored || !stored->is_object()) co_return std::nullopt;
  uint64_t expires_at = 0;
  if (auto it = stored->find("expires_at"); it != stored->end())
    expires_at = json_unsigned(*it).value_or(0);
  // Keeps a minute of margin. With now at 1000, an expiry of 1061 serves the stored user, while
  // 1060 triggers a refresh.
  if (expires_at > unix_seconds_now() + 60) {
    auto it = stored->find("user");
    // A session that has not expired but has no "user" key still answers no user.
    co_return it == stored->end() ? std::nullopt : user_from_json(*it);
  }
  auto refresh = stored->find("refresh_token");
  // An expired session without a string refresh token answers no user and leaves the file as it
  // is.
  if (refresh == stored->end() || !refresh->is_string()) co_return std::nullopt;
  nlohmann::ordered_json body;
  body["refresh_token"] = refresh->get<std::string>();
  auto reply = co_await auth_request(cfg, "/auth/v1/token?grant_type=refresh_token", std::nullopt,
                                     std::move(body));
  // A failed refresh also leaves the file untouched, so a later call can try again.
  if (!reply) co_return std::nullopt;
  // Whatever save_session answers for the new reply becomes the current user.
  co_return save_session(cfg.session_path, *reply);
}

}  // namespace

std::string reset_password_path() {
  // Percent-encoding makes the site URL a single query value, so its own "?" or "&" cannot split
  // the path's query.
  return "/auth/v1/recover?redirect_to=" + percent_encode(TOLVECAM_SITE_URL);
}

asio::awaitable<nlohmann::ordered_json> auth_user(const AuthConfig& cfg) {
  // An unconfigured server is not an error here: the page just sees {"user": null}.
  if (!auth_is_configured(cfg)) co_return user_answer(std::nullopt);
  co_return user_answer(co_await current_user(cfg));
}

asio::awaitable<nlohmann::ordered_json> auth_sign_up(const AuthConfig& cfg, std::string email,
                                                     std::string password) {
  if (!auth_is_configured(cfg))
    co_return auth_result_to_json(auth_error_result(kNotConfiguredText));
  auto reply = co_await auth_request(cfg, "/auth/v1/signup", std::nullopt,
                                     credentials(std::move(email), std::move(password)));
  if (!reply) co_return auth_result_to_json(auth_error_result(reply.error()));
  // A reply that carries an access token is an immediate sign-in and is saved as the session. Any
  // other successful reply means the account waits for e-mail confirmation.
  if (reply->is_object() && reply->contains("access_token"))
    co_return auth_result_to_json(auth_result_from_saved(cfg.session_path, std::move(*reply)));
  AuthResult waiting;
  waiting.needs_confirm = true;
  co_return auth_result_to_json(waiting);
}

asio::awaitable<nlohmann::ordered_json> auth_sign_in(const AuthConfig& cfg, std::string email,
                                                     std::string password) {
  if (!auth_is_configured(cfg))
    co_return auth_result_to_json(auth_error_result(kNotConfiguredText));
  auto reply = co_await auth_request(cfg, "/auth/v1/token?grant_type=password", std::nullopt,
                                     credentials(std::move(email), std::move(password)));
  if (!reply) co_return auth_result_to_json(auth_error_result(reply.error()));
  // Every successful password sign-in reply goes through auth_result_from_saved, which stores it
  // in the session file.
  co_return auth_result_to_json(auth_result_from_saved(cfg.session_path, std::move(*reply)));
}

asio::awaitable<nlohmann::ordered_json> auth_reset_password(const AuthConfig& cfg,
                                                            std::string email) {
  // Unlike sign-up and sign-in, reset answers the plain error shape rather than an AuthResult.
  if (!auth_is_configured(cfg)) co_return error_answer(kNotConfiguredText);
  nlohmann::ordered_json body;
  body["email"] = std::move(email);
  auto reply = co_await auth_request(cfg, reset_password_path(), std::nullopt, std::move(body));
  if (!reply) co_return error_answer(reply.error());
  co_return nlohmann::ordered_json{{"ok", true}};
}

asio::awaitable<nlohmann::ordered_json> auth_sign_out(const AuthConfig& cfg) {
  auto stored = read_session(cfg.session_path);
  if (stored && stored->is_object()) {
    auto token = stored->find("access_token");
    if (token != stored->end() && token->is_string()) {
      // The server's answer changes nothing: the session is forgotten here either way.
      (void)co_await auth_request(cfg, "/auth/v1/logout", token->get<std::string>(),
                                  nlohmann::ordered_json::object());
    }
  }
  // Reached on every path, including an unreadable file or a token that is missing or not a
  // string.
  remove_session(cfg.session_path);
  co_return nlohmann::ordered_json(nullptr);
}

}  // namespace tcm
