#include "auth/auth_request.hpp"

#include <chrono>

#include "auth/http_client.hpp"
#include "util/json_depth.hpp"

namespace tcm {

namespace {

// A refusal of the server is the request's fault, except when it asks to slow down.
ErrorKind refusal_kind(int status) {
  if (status == 429) return ErrorKind::busy;
  if (status >= 400 && status <= 499) return ErrorKind::invalid_input;
  return ErrorKind::failed_outside;
}

}  // namespace

std::string auth_failure_text(const nlohmann::json& reply) {
  if (reply.is_object()) {
    for (const char* key : {"msg", "error_description", "message", "error"}) {
      auto it = reply.find(key);
      if (it != reply.end() && it->is_string()) return it->get<std::string>();
    }
  }
  return kSomethingWrongText;
}

asio::awaitable<Result<nlohmann::json>> auth_request(const AuthConfig& cfg, std::string path,
                                                     std::optional<std::string> token,
                                                     nlohmann::ordered_json body) {
  std::shared_ptr<HttpClient> http = cfg.http;
  if (!http) co_return make_error(ErrorKind::failed_outside, kUnreachableText);
  HttpRequest req;
  req.url = cfg.url + path;
  req.headers.emplace_back("apikey", cfg.anon_key);
  req.headers.emplace_back("Content-Type", "application/json");
  if (token) req.headers.emplace_back("Authorization", "Bearer " + *token);
  req.body = body.dump();

  HttpReply reply = co_await http->post(std::move(req));
  if (reply.status == 0) co_return make_error(ErrorKind::failed_outside, kUnreachableText);

  nlohmann::json value;  // null unless the body parses whole
  if (reply.body) {
    // Nesting past the limit is refused whatever the status: no reply of the server is that deep.
    if (json_nesting_exceeds(*reply.body))
      co_return make_error(ErrorKind::failed_outside, kSomethingWrongText);
    auto parsed = nlohmann::json::parse(*reply.body, nullptr, false);
    if (!parsed.is_discarded()) value = std::move(parsed);
  }
  if (reply.status >= 200 && reply.status <= 299) co_return value;
  co_return make_error(refusal_kind(reply.status), auth_failure_text(value));
}

}  // namespace tcm
