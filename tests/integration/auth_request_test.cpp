/*
 * Integration tests for `auth_request`, the POST helper the account commands use, run against the
 * fake account server. They cover the headers and compact body sent, how reply status and body
 * turn into a value or an error text, the nesting-depth limit, the time limit, inputs and servers
 * that give the unreachable text, redirects, connection reuse, proxy variables and many requests
 * in flight at once. Client bundles the fake, a runtime and a config built from the fake, and
 * `request` waits on the helper's coroutine from the test thread.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "auth/auth_request.hpp"
#include "support/await.hpp"
#include "support/fake_account_server.hpp"
#include "support/temp_home.hpp"
#include "util/json_depth.hpp"

namespace tcm {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::FakeAccountServer;
using test::FakeReply;

// `cfg` is built from `fake` in the initializer list; this works because members initialise in
// declaration order and `fake` comes first.
struct Client {
  FakeAccountServer fake;
  Runtime rt{2, 2};
  AuthConfig cfg;
  explicit Client(std::chrono::milliseconds limit = std::chrono::seconds(10))
      : cfg(fake.config(test::make_temp_dir("tcm-auth"), limit)) {}

  // A nullopt token means no Authorization header is sent.
  Result<json> request(const std::string& path, std::optional<std::string> token,
                       ordered_json body) {
    return test::await_on(rt, auth_request(cfg, path, std::move(token), std::move(body)));
  }
};

// Padding spaces, a non-ASCII letter and embedded quotes check that the body is sent untrimmed, as
// UTF-8 and escaped; `ordered_json` keeps email before password.
ordered_json credentials() {
  ordered_json b;
  b["email"] = "  ada@example.com ";
  b["password"] = "p\u00e4ss \"word\"";
  return b;
}

TEST(AuthRequest, HeadersAndCompactBody) {
  Client c;
  auto r = c.request("/auth/v1/token?grant_type=password", std::nullopt, credentials());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["access_token"], "access-1");

  auto seen = c.fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/auth/v1/token?grant_type=password");
  EXPECT_EQ(seen[0].header("apikey"), test::kFakeAnonKey);
  // The anon key is sent exactly once.
  EXPECT_EQ(seen[0].header_count("apikey"), 1u);
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("accept"), "*/*");
  EXPECT_EQ(seen[0].header("authorization"), "<absent>");
  // The compact body: no spaces added, ä sent as its two UTF-8 bytes, quotes backslash-escaped.
  EXPECT_EQ(seen[0].body,
            "{\"email\":\"  ada@example.com \",\"password\":\"p\xC3\xA4ss \\\"word\\\"\"}");

  // With a token: the key still goes in "apikey" alone, the token in Authorization.
  c.fake.clear_requests();
  auto out = c.request("/auth/v1/logout", "tok.en-1", ordered_json::object());
  ASSERT_TRUE(out.ok()) << out.error();
  // An empty 204 body reads as JSON null on success.
  EXPECT_TRUE(out->is_null());  // 204 without a body
  seen = c.fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok.en-1");
  EXPECT_EQ(seen[0].header_count("authorization"), 1u);
  EXPECT_EQ(seen[0].header("apikey"), test::kFakeAnonKey);
  EXPECT_EQ(seen[0].body, "{}");
}

// The path is appended to the base URL untouched, with its percent-escapes neither decoded nor
// re-encoded.
TEST(AuthRequest, PathAppendedAsGiven) {
  Client c;
  auto r = c.request("/auth/v1/recover?redirect_to=https%3A%2F%2Fsite.example%2F&x=%41",
                     std::nullopt, {{"email", "a"}});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(c.fake.requests().size(), 1u);
  EXPECT_EQ(c.fake.requests()[0].target,
            "/auth/v1/recover?redirect_to=https%3A%2F%2Fsite.example%2F&x=%41");
}

TEST(AuthRequest, FailureTextFromReply) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::string want;
  };
  // The fallback text used when a failure reply yields no message string.
  const std::string generic = kSomethingWrongText;
  // `msg` wins over the other fields; non-string values are skipped, so `error` is used when it is
  // the only string; an empty `msg` is returned as empty. Non-objects, HTML, empty or cut bodies
  // give the generic text, and a 303 without Location is a failure.
  const Case cases[] = {
      {400, R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})",
       "application/json", "Invalid login credentials"},
      {400, R"({"error":"z","message":"y","error_description":"x","msg":"w"})", "application/json",
       "w"},
      {400,
       R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Refresh Token Not Found"})",
       "application/json", "Invalid Refresh Token: Refresh Token Not Found"},
      {422, R"({"msg":5,"message":"Password should be at least 6 characters."})",
       "application/json", "Password should be at least 6 characters."},
      {400, R"({"msg":null,"error_description":{"a":1},"message":[],"error":"only error"})",
       "application/json", "only error"},
      {400, R"({"msg":""})", "application/json", ""},
      {401, R"({"message":"Invalid API key"})", "application/json", "Invalid API key"},
      {429, R"({"code":429,"error_code":"over_request_rate_limit"})", "application/json", generic},
      {400, R"(["msg","no"])", "application/json", generic},
      {400, R"("msg")", "application/json", generic},
      {502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html", generic},
      {500, "", "application/json", generic},
      {404, R"({"msg":"cut)", "application/json", generic},
      {303, R"({"msg":"not followed without a Location"})", "application/json",
       "not followed without a Location"},
  };
  // One client for every case; each iteration replaces the reply on the same route.
  Client c;
  for (const auto& k : cases) {
    FakeReply reply;
    reply.status = k.status;
    reply.body = k.body;
    reply.content_type = k.content_type;
    c.fake.set_reply("/auth/v1/token?grant_type=password", reply);
    auto r = c.request("/auth/v1/token?grant_type=password", std::nullopt, credentials());
    ASSERT_FALSE(r.ok()) << k.body;
    EXPECT_EQ(r.error(), k.want) << k.status << " " << k.body;
  }
}

TEST(AuthRequest, SuccessBodies) {
  struct Case {
    const char* what;
    FakeReply reply;
    json want;
  };
  // `cut_body` makes the fake send a truncated body.
  FakeReply cut = FakeAccountServer::json_reply(200, FakeAccountServer::token_reply("a", "r"));
  cut.cut_body = true;
  // A success status is ok even when the body is missing, not JSON, two values or cut off; those
  // read as null, while any whole JSON value, arrays included, is returned.
  const Case cases[] = {
      {"204 without a body", FakeReply{204, "", "", false, false, ""}, nullptr},
      {"white space around the value",
       FakeReply{200, " \n{\"ok\":1}\r\n\t", "application/json", false, false, ""},
       json{{"ok", 1}}},
      {"HTML with a success status",
       FakeReply{200, "<html>ok</html>", "text/html", false, false, ""}, nullptr},
      {"two values", FakeReply{200, "{} {}", "application/json", false, false, ""}, nullptr},
      {"a body cut off", cut, nullptr},
      {"an array", FakeReply{201, "[1,2]", "application/json", false, false, ""},
       json::array({1, 2})},
  };
  Client c;
  for (const auto& k : cases) {
    c.fake.set_reply("/auth/v1/recover", k.reply);
    auto r = c.request("/auth/v1/recover", std::nullopt, {{"email", "a"}});
    ASSERT_TRUE(r.ok()) << k.what << ": " << r.error();
    EXPECT_EQ(*r, k.want) << k.what;
  }
}

// A reply nested beyond the limit is an error whatever its status; up to it, replies read as
// before.
TEST(AuthRequest, RepliesNestedAtAndBeyondTheLimit) {
  // Builds `depth` nested empty arrays, e.g. arrays(2) is "[[]]".
  auto arrays = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string wrong = kSomethingWrongText;
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;  // none: success with the parsed body
  };
  // Wrapping in the user object adds one level, so arrays(kMaxJsonDepth - 1) reaches exactly the
  // limit and passes. One more level fails, even on a 400, whose `msg` is then not read.
  const Case cases[] = {
      {200, "{\"user\":" + arrays(kMaxJsonDepth - 1) + "}", std::nullopt},
      {200, "{\"user\":" + arrays(kMaxJsonDepth) + "}", wrong},
      {200, arrays(100000), wrong},
      {200, std::string(150 * 1024, '['), wrong},
      {400, "{\"msg\":\"bad\",\"x\":" + arrays(kMaxJsonDepth - 1) + "}", "bad"},
      {400, "{\"msg\":\"bad\",\"x\":" + arrays(kMaxJsonDepth) + "}", wrong},
  };
  Client c;
  for (const auto& k : cases) {
    // Only the first 60 characters are traced, since some bodies run to hundreds of thousands.
    SCOPED_TRACE(std::to_string(k.status) + " " + k.body.substr(0, 60));
    c.fake.set_reply("/auth/v1/token?grant_type=password",
                     FakeReply{k.status, k.body, "application/json", false, false, ""});
    auto r = c.request("/auth/v1/token?grant_type=password", std::nullopt, credentials());
    if (k.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *k.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, json::parse(k.body));
    }
  }
}

TEST(AuthRequest, NoAnswerWithinTheLimitIsUnreachable) {
  // Checking for at least 1100 ms against a 1200 ms limit shows the failure came from the time
  // limit, with some slack for timer granularity.
  Client c(std::chrono::milliseconds(1200));
  FakeReply hang;
  hang.hang = true;
  c.fake.set_reply("/auth/v1/token?grant_type=password", hang);
  auto start = std::chrono::steady_clock::now();
  auto r = c.request("/auth/v1/token?grant_type=password", std::nullopt, credentials());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kUnreachableText);
  EXPECT_EQ(c.fake.requests().size(), 1u);  // it was accepted, just never answered
  EXPECT_GE(took, std::chrono::milliseconds(1100));
}

TEST(AuthRequest, UnusableRequestsAndDeadServersAreUnreachable) {
  Client c;
  struct Case {
    const char* what;
    std::string url;
    std::string key;
    std::optional<std::string> token;
  };
  // Line breaks in the key or token, a malformed URL or an unsupported scheme are refused before
  // sending; a refused port or an unresolvable `.invalid` name fails at connect. All give the
  // unreachable text.
  const Case cases[] = {
      {"key with a line break", c.fake.url(), test::kFakeAnonKey + "\r\nX-Injected: 1",
       std::nullopt},
      {"token with a line break", c.fake.url(), test::kFakeAnonKey,
       std::string("tok\nX-Injected: 1")},
      {"URL with a blank", "http://127.0.0.1 :1", test::kFakeAnonKey, std::nullopt},
      {"no scheme the client speaks", "ftp://127.0.0.1", test::kFakeAnonKey, std::nullopt},
      {"connection refused", "http://127.0.0.1:1", test::kFakeAnonKey, std::nullopt},
      {"name not found", "http://account.invalid", test::kFakeAnonKey, std::nullopt},
  };
  for (const auto& k : cases) {
    AuthConfig cfg = c.cfg;
    cfg.url = k.url;
    cfg.anon_key = k.key;
    auto r =
        test::await_on(c.rt, auth_request(cfg, "/auth/v1/logout", k.token, ordered_json::object()));
    ASSERT_FALSE(r.ok()) << k.what;
    EXPECT_EQ(r.error(), kUnreachableText) << k.what;
  }
  // Nothing reached the fake, so even the header-injection cases were stopped before any bytes
  // went out.
  EXPECT_TRUE(c.fake.requests().empty());
}

TEST(AuthRequest, RedirectsFollowedAndConnectionsReused) {
  Client c;
  FakeReply moved;
  moved.status = 307;  // keeps the method and the body
  // An absolute Location pointing back at the fake's real token route.
  moved.location = c.fake.url() + "/auth/v1/token?grant_type=password";
  c.fake.set_reply("/auth/v1/old-token", moved);
  auto r = c.request("/auth/v1/old-token", std::nullopt, credentials());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["refresh_token"], "refresh-1");
  auto seen = c.fake.requests();
  // The original request plus the redirected one, sent with the same body.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/auth/v1/token?grant_type=password");
  EXPECT_EQ(seen[1].body, seen[0].body);

  c.fake.clear_requests();
  ASSERT_TRUE(c.request("/auth/v1/recover", std::nullopt, {{"email", "a"}}).ok());
  ASSERT_TRUE(c.request("/auth/v1/recover", std::nullopt, {{"email", "b"}}).ok());
  seen = c.fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The same client port on both requests means the same TCP connection carried both.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);  // one pooled connection
}

TEST(AuthRequest, ProxyVariablesHonoured) {
  Client c;
  // Clearing these leaves `http_proxy` as the only proxy setting in effect.
  for (const char* v : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
  ::setenv("http_proxy", c.fake.url().c_str(), 1);
  AuthConfig cfg = c.cfg;
  cfg.url = "http://accounts.example.invalid";
  auto r =
      test::await_on(c.rt, auth_request(cfg, "/auth/v1/recover", std::nullopt, {{"email", "a"}}));
  ::unsetenv("http_proxy");
  auto seen = c.fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Through a proxy, the request uses the absolute URL as its target and names the real host in
  // the Host header.
  EXPECT_EQ(seen[0].target, "http://accounts.example.invalid/auth/v1/recover");
  EXPECT_EQ(seen[0].header("host"), "accounts.example.invalid");
  EXPECT_FALSE(r.ok());  // the fake knows no such route
}

// Posts one sign-in request and puts its result in the promise; the shared pointer keeps the
// promise alive after the spawning loop's copy is gone.
asio::awaitable<void> deliver(AuthConfig cfg, ordered_json body,
                              std::shared_ptr<std::promise<Result<json>>> out) {
  out->set_value(co_await auth_request(cfg, "/auth/v1/token?grant_type=password", std::nullopt,
                                       std::move(body)));
}

// A proxy that agrees to tunnel and then hangs up, as one does when the far side is unreachable:
// the proxy's own "200" must not pass for the account server's reply.
TEST(AuthRequest, TunnelThatBreaksIsUnreachable) {
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname then reads back
  // into `a`.
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lfd, 4), 0);
  ASSERT_EQ(::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::string connect_line;
  // Accepts one connection, reads until the end of the request headers, records the first line,
  // answers 200 and hangs up without tunnelling anything.
  std::thread proxy([&] {
    int c = ::accept(lfd, nullptr, nullptr);
    if (c < 0) return;
    std::string in;
    char buf[1024];
    while (in.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    // Written only by the proxy thread; the test reads it after `join`.
    connect_line = in.substr(0, in.find("\r\n"));
    const char reply[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    (void)!::write(c, reply, sizeof reply - 1);
    ::close(c);
  });

  Client c;
  for (const char* v : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str(), 1);
  AuthConfig cfg = c.cfg;
  cfg.url = "https://accounts.example.invalid";
  auto r =
      test::await_on(c.rt, auth_request(cfg, "/auth/v1/recover", std::nullopt, {{"email", "a"}}));
  ::unsetenv("https_proxy");
  proxy.join();
  ::close(lfd);
  // The tunnel is requested for the account host on the default HTTPS port.
  EXPECT_EQ(connect_line, "CONNECT accounts.example.invalid:443 HTTP/1.1");
  ASSERT_FALSE(r.ok());
  // The connection closing after the proxy's 200 gives the unreachable text, not a reply.
  EXPECT_EQ(r.error(), kUnreachableText);
}

TEST(AuthRequest, ManyAtOnceOnOneNetworkThread) {
  Client c;
  constexpr int kCount = 40;
  std::vector<std::future<Result<json>>> answers;
  std::vector<std::thread> callers;
  // All forty requests are spawned before any result is awaited, so they are in flight together on
  // the runtime.
  for (int i = 0; i < kCount; ++i) {
    auto p = std::make_shared<std::promise<Result<json>>>();
    answers.push_back(p->get_future());
    ordered_json body;
    body["email"] = "u" + std::to_string(i);
    body["password"] = "x";
    c.rt.spawn(deliver(c.cfg, std::move(body), p));
  }
  for (auto& a : answers) {
    auto r = a.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE((*r)["access_token"].is_string());
  }
  // Each request reached the fake exactly once.
  EXPECT_EQ(c.fake.requests().size(), static_cast<size_t>(kCount));
}

}  // namespace
}  // namespace tcm
