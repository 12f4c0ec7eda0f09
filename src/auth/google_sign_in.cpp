#include "auth/google_sign_in.hpp"

#include "auth/account_commands.hpp"
#include "auth/auth_request.hpp"
#include "auth/pkce.hpp"
#include "auth/session.hpp"

namespace tcm {

namespace {

// Kept apart from a Result so that a failure of the wait itself stays distinguishable.
struct WaitEnd {
  CallbackOutcome outcome;
};

asio::awaitable<AuthResult> google_sign_in(const AuthConfig& cfg, const AppHandle& app, Runtime& rt,
                                           std::chrono::milliseconds wait_limit) {
  if (!auth_is_configured(cfg)) co_return auth_error_result(kNotConfiguredText);
  auto verifier = make_verifier();
  if (!verifier) co_return auth_error_result("Sign-in was interrupted.");
  std::string url = google_authorize_url(cfg.url, pkce_challenge(*verifier));

  auto server = CallbackServer::start();
  if (!server)
    co_return auth_error_result("Port 47821 is busy. Close other Tolvecam windows and try again.");
  // Nothing would ever come back from a browser that did not open: no waiting out the limit.
  if (app.open) {
    if (auto why = app.open(url))
      co_return auth_error_result("Couldn't open a web browser for Google sign-in: " + *why);
  }

  auto wait = [server = std::move(server), wait_limit]() mutable {
    return WaitEnd{wait_for_google_callback(std::move(server), wait_limit)};
  };
  auto waited = co_await run_blocking(rt.blocking_pool(), std::move(wait));
  if (!waited) co_return auth_error_result("Sign-in was interrupted.");
  CallbackOutcome& outcome = waited->outcome;
  if (!outcome.code) co_return auth_error_result(outcome.failure);

  nlohmann::ordered_json body;
  body["auth_code"] = *outcome.code;
  body["code_verifier"] = *verifier;
  auto reply =
      co_await auth_request(cfg, "/auth/v1/token?grant_type=pkce", std::nullopt, std::move(body));
  if (!reply) co_return auth_error_result(reply.error());
  co_return auth_result_from_saved(cfg.session_path, std::move(*reply));
}

}  // namespace

asio::awaitable<nlohmann::ordered_json> auth_google(const AuthConfig& cfg, const AppHandle& app,
                                                    Runtime& rt,
                                                    std::chrono::milliseconds wait_limit) {
  AuthResult result = co_await google_sign_in(cfg, app, rt, wait_limit);
  // Back from the browser to the application, whatever happened.
  if (app.focus_main_window) app.focus_main_window();
  co_return auth_result_to_json(result);
}

}  // namespace tcm
