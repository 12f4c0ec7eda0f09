/*
 * Imitates the account server's authentication endpoints over loopback HTTP with cpp-httplib, with
 * the listen loop on its own thread. Each request is recorded in `seen_` with lower-cased header
 * names, under `m_`, and reduced by `fake_route` to a route key. A reply a test stored for that
 * key is sent as it is. Otherwise built-in rules apply in order: the key check, POST only, then
 * token grants, signup, recover, logout, or 404. A hanging reply parks its worker on `released_`
 * until the destructor sets `stopping_`, and that must come before the server is stopped.
 */
#include "support/fake_account_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

#include "auth/auth_request.hpp"
#include "auth/http_client.hpp"

namespace tcm::test {

namespace {

// Pads the middle section with 'x' until the three sections and two dots come to exactly 208
// characters; a start already at 208 or more is left unpadded.
std::string make_fake_key() {
  std::string header = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";
  std::string sig = "dGVzdC1zaWduYXR1cmUtZm9yLXRoZS1mYWtlLWFjY291bnQtc2VydmVy";
  std::string payload = "eyJpc3MiOiJzdXBhYmFzZSIsInJvbGUiOiJhbm9uIn0";
  while (header.size() + payload.size() + sig.size() + 2 < 208) payload += "x";
  return header + "." + payload + "." + sig;
}

}  // namespace

// Built once at static initialization; the handler compares every request's apikey header with it,
// and `config` hands the same value to the client.
const std::string kFakeAnonKey = make_fake_key();

std::string SeenRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  // With a repeated header this gives one of its values; `header_count` shows the repetition.
  return it == headers.end() ? "<absent>" : it->second;
}

size_t SeenRequest::header_count(const std::string& lower_name) const {
  return headers.count(lower_name);
}

// Other query parameters are dropped: "/auth/v1/token?x=1&grant_type=password&y=2" gives
// "/auth/v1/token?grant_type=password", and "/auth/v1/user?x=1" gives "/auth/v1/user".
std::string fake_route(const std::string& target) {
  auto q = target.find('?');
  std::string path = target.substr(0, q);
  if (path == "/auth/v1/token" && q != std::string::npos) {
    std::string query = target.substr(q + 1);
    auto g = query.find("grant_type=");
    if (g != std::string::npos) {
      auto end = query.find('&', g);
      // `end - g` is the length up to the next '&'; without one the rest of the query is kept.
      return path + "?" + query.substr(g, end == std::string::npos ? std::string::npos : end - g);
    }
  }
  return path;
}

nlohmann::json FakeAccountServer::sample_user() {
  return {{"id", "3f9a2c1e-8b7d-4e6f-a5c4-1b2d3e4f5a6b"},
          {"aud", "authenticated"},
          {"role", "authenticated"},
          {"email", "ada@example.com"},
          {"email_confirmed_at", "2026-01-02T10:00:00Z"},
          {"phone", ""},
          {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
          {"user_metadata",
           {{"full_name", "Ada Lovelace"}, {"avatar_url", "https://cdn.example.com/ada.png"}}},
          {"identities", nlohmann::json::array()},
          {"created_at", "2026-01-02T09:59:00Z"},
          {"updated_at", "2026-01-02T10:00:00Z"},
          {"is_anonymous", false}};
}

std::string FakeAccountServer::sample_user_answer() {
  return R"({"id":"3f9a2c1e-8b7d-4e6f-a5c4-1b2d3e4f5a6b","email":"ada@example.com","name":"Ada Lovelace",)"
         R"("avatar":"https://cdn.example.com/ada.png"})";
}

nlohmann::json FakeAccountServer::token_reply(const std::string& access_token,
                                              const std::string& refresh_token, int64_t lifetime) {
  // `expires_at` is the current Unix time plus `lifetime`, so the default 3600 ends the session an
  // hour from now.
  return {{"access_token", access_token},
          {"token_type", "bearer"},
          {"expires_in", lifetime},
          {"expires_at", static_cast<int64_t>(unix_seconds_now()) + lifetime},
          {"refresh_token", refresh_token},
          {"user", sample_user()}};
}

FakeReply FakeAccountServer::json_reply(int status, const nlohmann::json& body) {
  FakeReply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

FakeAccountServer::FakeAccountServer(int port) : server_(std::make_unique<httplib::Server>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    SeenRequest seen;
    seen.method = req.method;
    seen.target = req.target;
    seen.body = req.body;
    seen.remote_port = req.remote_port;
    // Lower-casing lets tests look a header up by one spelling however the client cased it.
    for (auto& [k, v] : req.headers) {
      std::string name = k;
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      seen.headers.emplace(name, v);
    }
    std::string route = fake_route(req.target);
    FakeReply reply;
    bool chosen = false;
    {
      // The request is recorded before any reply is chosen, so rejected and hanging requests also
      // show in `requests()`.
      std::lock_guard lk(m_);
      seen_.push_back(seen);
      if (auto it = replies_.find(route); it != replies_.end()) {
        reply = it->second;
        chosen = true;
      }
    }
    // What the hosted server does before any endpoint sees the request.
    if (!chosen && req.get_header_value("apikey") != kFakeAnonKey) {
      reply = json_reply(401, {{"message", "Invalid API key"}});
    } else if (!chosen && req.method != "POST") {
      reply = json_reply(
          405,
          {{"code", 405}, {"error_code", "method_not_allowed"}, {"msg", "Method not allowed"}});
    } else if (!chosen) {
      // Every grant type issues tokens numbered from 1 over the server's life: the second grant
      // answers "access-2" and "refresh-2".
      if (route.starts_with("/auth/v1/token?grant_type=")) {
        int n;
        {
          std::lock_guard lk(m_);
          // The counter is shared by all workers, hence the lock.
          n = ++issued_;
        }
        reply = json_reply(
            200, token_reply("access-" + std::to_string(n), "refresh-" + std::to_string(n)));
      } else if (route == "/auth/v1/signup") {
        // Accounts wait for e-mail confirmation: the user comes back without a session.
        auto user = sample_user();
        // Dropping the confirmation time and adding a sent time makes the user unconfirmed.
        user.erase("email_confirmed_at");
        user["confirmation_sent_at"] = "2026-01-02T10:00:00Z";
        reply = json_reply(200, user);
      } else if (route == "/auth/v1/recover") {
        reply = json_reply(200, nlohmann::json::object());
      } else if (route == "/auth/v1/logout") {
        // Only the "Bearer " prefix is checked, not the token; a match answers 204 with no body.
        if (!req.get_header_value("Authorization").starts_with("Bearer "))
          reply = json_reply(401, {{"code", 401},
                                   {"error_code", "no_authorization"},
                                   {"msg", "This endpoint requires a Bearer token"}});
        else reply = FakeReply{204, "", "", false, false, ""};
      } else {
        reply = json_reply(404, {{"code", 404}, {"error_code", "not_found"}, {"msg", "Not found"}});
      }
    }

    // The wait holds the worker thread without answering; it ends only when the destructor sets
    // `stopping_`.
    if (reply.hang) {
      std::unique_lock lk(m_);
      released_.wait(lk, [&] { return stopping_; });
      return;
    }
    res.status = reply.status;
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    // The provider announces the full length but writes only the first half, so a 40-byte body
    // sends 20 bytes before the connection drops.
    if (reply.cut_body) {
      std::string start = reply.body.substr(0, reply.body.size() / 2);
      res.set_content_provider(reply.body.size(), reply.content_type,
                               [start](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(start.data(), start.size());
                                 return false;  // drops the connection mid-body
                               });
    } else if (!reply.body.empty()) {
      res.set_content(reply.body, reply.content_type);
    }
  };
  // Short, so that stopping never waits long on a client's idle pooled connection.
  server_->set_keep_alive_timeout(1);
  // Every pooled client connection holds a worker; many requests at once must not queue.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // One handler serves POST, GET and PUT, so GET and PUT reach the 405 rule.
  server_->Post(".*", handler);
  server_->Get(".*", handler);
  server_->Put(".*", handler);
  // A fixed port that cannot be bound throws; 0 lets the system pick and records the port it
  // chose.
  if (port > 0) {
    if (!server_->bind_to_port("127.0.0.1", port))
      throw std::runtime_error("the fake account server cannot listen on port " +
                               std::to_string(port));
    port_ = port;
  } else {
    port_ = server_->bind_to_any_port("127.0.0.1");
  }
  // The constructor returns only once `is_running` holds, so no test sends before the server
  // accepts.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Parked hanging handlers are released before `stop`, so the server's workers can finish and
// `join` can return.
FakeAccountServer::~FakeAccountServer() {
  {
    std::lock_guard lk(m_);
    stopping_ = true;
  }
  released_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeAccountServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

AuthConfig FakeAccountServer::config(const std::filesystem::path& data_dir,
                                     std::chrono::milliseconds limit) const {
  AuthConfig cfg;
  cfg.url = url();
  cfg.anon_key = kFakeAnonKey;
  cfg.session_path = data_dir / "auth.json";
  // Each call makes a new client with its own time limit; the session file goes in `data_dir`.
  cfg.http = std::make_shared<HttpClient>(limit);
  return cfg;
}

// Replaces any earlier reply for the route and holds for every later request to it.
void FakeAccountServer::set_reply(const std::string& route, FakeReply reply) {
  std::lock_guard lk(m_);
  replies_[route] = std::move(reply);
}

// Answers a copy taken under the lock, so handlers can keep recording while a test reads.
std::vector<SeenRequest> FakeAccountServer::requests() {
  std::lock_guard lk(m_);
  return seen_;
}

std::vector<SeenRequest> FakeAccountServer::requests_to(const std::string& route) {
  std::lock_guard lk(m_);
  std::vector<SeenRequest> out;
  for (auto& r : seen_)
    if (fake_route(r.target) == route) out.push_back(r);
  return out;
}

// Clears only the record; stored replies and the token counter stay.
void FakeAccountServer::clear_requests() {
  std::lock_guard lk(m_);
  seen_.clear();
}

}  // namespace tcm::test
