#pragma once
// A stand-in for the hosted account server: its authentication REST interface over loopback
// HTTP, recording every request, with replies that a test can switch per endpoint.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth_config.hpp"

namespace httplib {
class Server;
}

namespace tcm::test {

// A public key shaped like the real one: three Base64url sections, 208 characters.
extern const std::string kFakeAnonKey;

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool hang = false;      // accept the request and never answer it
  bool cut_body = false;  // announce a longer body, send the start of it and drop the connection
  std::string location;   // a redirect target for 3xx
};

struct SeenRequest {
  std::string method;
  std::string target;                               // path and query as sent
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  int remote_port = 0;

  // The value of a header, or "<absent>".
  std::string header(const std::string& lower_name) const;
  size_t header_count(const std::string& lower_name) const;
};

class FakeAccountServer {
 public:
  // `port` 0 takes any free port; a program built against a fixed address needs that one.
  explicit FakeAccountServer(int port = 0);
  ~FakeAccountServer();

  std::string url() const;  // "http://127.0.0.1:PORT"
  // An account configuration pointing here, with its own client and time limit.
  AuthConfig config(const std::filesystem::path& data_dir,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // `route` is the path, and for the token endpoint the path with its grant type:
  // "/auth/v1/token?grant_type=password", "/auth/v1/signup", "/auth/v1/logout", ...
  void set_reply(const std::string& route, FakeReply reply);
  std::vector<SeenRequest> requests();
  std::vector<SeenRequest> requests_to(const std::string& route);
  void clear_requests();

  // A token reply as the server sends it for a session of `lifetime` seconds, with a full user.
  static nlohmann::json token_reply(const std::string& access_token,
                                    const std::string& refresh_token, int64_t lifetime = 3600);
  static nlohmann::json sample_user();
  // The sample user as the sign-in commands answer it: {"id","email","name","avatar"}.
  static std::string sample_user_answer();
  static FakeReply json_reply(int status, const nlohmann::json& body);

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex m_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::map<std::string, FakeReply> replies_;
  std::vector<SeenRequest> seen_;
  int issued_ = 0;
};

// The route key of a request target: the path, plus "?grant_type=X" on the token endpoint.
std::string fake_route(const std::string& target);

}  // namespace tcm::test
