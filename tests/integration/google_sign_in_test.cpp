#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <thread>

#include "app/dispatcher.hpp"
#include "auth/account_commands.hpp"
#include "auth/google_sign_in.hpp"
#include "auth/pkce.hpp"
#include "platform/opener.hpp"
#include "support/await.hpp"
#include "support/command_rig.hpp"
#include "support/fake_account_server.hpp"
#include "support/fake_desktop.hpp"
#include "support/port_turn.hpp"
#include "support/recorder.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeAccountServer;
using test::FakeReply;

const std::string kSuccessPage = "<!doctype html><meta charset=utf-8><title>Tolvecam</title><body "
                                 "style=\"background:#09090d;color:#fff;"
                                 "font-family:system-ui;display:grid;place-items:center;height:"
                                 "100vh;margin:0\"><div style=\"text-align:center\">"
                                 "<h1 style=\"color:#7cff6b\">You're signed in</h1><p>You can "
                                 "close this tab and go back to Tolvecam.</p></div>";
const std::string kFailurePage = "<!doctype html><meta charset=utf-8><title>Tolvecam</title><body "
                                 "style=\"background:#09090d;color:#fff;"
                                 "font-family:system-ui;display:grid;place-items:center;height:"
                                 "100vh;margin:0\"><div style=\"text-align:center\">"
                                 "<h1 style=\"color:#ff5266\">Sign-in failed</h1><p>Go back to "
                                 "Tolvecam and try again.</p></div>";

// A listening socket on 127.0.0.1:47821 held by someone else, willing to share it when
// `share_port` is set.
struct PortSquatter {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  explicit PortSquatter(bool share_port = false) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kCallbackPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (share_port) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0;
    if (!bound) std::perror("squatter");
  }
  ~PortSquatter() { ::close(fd); }
  bool bound = false;
};

// A connection a browser opened speculatively and left without a request.
struct IdleConnection {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  IdleConnection() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kCallbackPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~IdleConnection() { ::close(fd); }
  // Waits for the server to hang up.
  bool closed_by_server(std::chrono::seconds ceiling) const {
    pollfd p{fd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(ceiling).count())) == 1 &&
           ::recv(fd, &c, 1, 0) <= 0;
  }
  bool connected = false;
};

bool port_accepts() {
  httplib::Client c("127.0.0.1", kCallbackPort);
  c.set_connection_timeout(1, 0);
  return static_cast<bool>(c.Get("/favicon.ico"));
}

struct GoogleSignIn {
  test::PortTurn turn{kCallbackPort};
  FakeAccountServer fake;
  fs::path data_dir = test::make_temp_dir("tcm-data");
  // Before the state: the client's network thread must end before the runtime it posts to.
  Runtime rt{2, 4};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  test::Recorder recorder;
  // What the command is handed: the recorder, or with the real opener in place.
  AppHandle app = recorder.handle();

  GoogleSignIn() { state->auth = fake.config(data_dir); }
  fs::path session() const { return data_dir / "auth.json"; }

  // Starts the command through the dispatcher; the answer arrives later.
  std::future<Answer> start() {
    return test::dispatch(DispatchContext{state, app, &rt}, "auth_google");
  }
  // The authorize URL the browser was asked to open.
  std::string wait_for_opened(size_t count = 1) {
    for (int i = 0; i < 500 && recorder.opened().size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto opened = recorder.opened();
    return opened.size() >= count ? opened[count - 1] : std::string();
  }
  // The browser coming back.
  httplib::Result browse(const std::string& target) {
    httplib::Client c("127.0.0.1", kCallbackPort);
    c.set_read_timeout(5, 0);
    c.set_url_encode(false);  // as typed, the way a browser follows a redirect
    return c.Get(target);
  }
  static std::string text(std::future<Answer>& f) {
    if (f.wait_for(std::chrono::seconds(15)) != std::future_status::ready) return "no answer";
    auto a = f.get();
    return a.ok() ? a->dump() : "rejected: " + a.error();
  }
};

TEST(GoogleSignIn, CallbackPagesAreFixed) {
  EXPECT_EQ(kSignedInPage.size(), 316u);
  EXPECT_EQ(kSignInFailedPage.size(), 301u);
  EXPECT_EQ(kSignedInPage, kSuccessPage);
  EXPECT_EQ(kSignInFailedPage, kFailurePage);
}

TEST(GoogleSignIn, BrowserRoundTrip) {
  GoogleSignIn g;
  auto answer = g.start();
  std::string url = g.wait_for_opened();
  const std::string head =
      g.fake.url() +
      "/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%3A47821%2Fcallback"
      "&code_challenge=";
  const std::string tail = "&code_challenge_method=s256";
  ASSERT_EQ(url.rfind(head, 0), 0u) << url;
  ASSERT_TRUE(url.ends_with(tail)) << url;
  std::string challenge = url.substr(head.size(), url.size() - head.size() - tail.size());
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_EQ(challenge.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(g.recorder.focus_calls(), 0);  // not before the browser came back

  // The browser asks for a favicon first; the wait goes on.
  auto icon = g.browse("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 404);
  EXPECT_EQ(icon->body, "");

  auto page = g.browse("/callback?code=abc&state=x");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->body, kSuccessPage);

  EXPECT_EQ(GoogleSignIn::text(answer),
            R"({"user":)" + FakeAccountServer::sample_user_answer() + "}");
  auto exchange = g.fake.requests_to("/auth/v1/token?grant_type=pkce");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].target, "/auth/v1/token?grant_type=pkce");
  EXPECT_EQ(exchange[0].header("authorization"), "<absent>");
  EXPECT_EQ(exchange[0].header("apikey"), test::kFakeAnonKey);
  auto body = json::parse(exchange[0].body);
  std::string verifier = body.value("code_verifier", "");
  EXPECT_EQ(exchange[0].body, R"({"auth_code":"abc","code_verifier":")" + verifier + "\"}");
  EXPECT_EQ(verifier.size(), 64u);
  EXPECT_EQ(verifier.find_first_not_of(kVerifierAlphabet), std::string::npos);
  EXPECT_EQ(pkce_challenge(verifier), challenge);

  EXPECT_EQ(json::parse(test::read_file(g.session()))["access_token"], "access-1");
  EXPECT_EQ(g.recorder.focus_calls(), 1);
  EXPECT_FALSE(port_accepts());  // closed once the browser came back
}

// Browsers open connections ahead and leave them idle. Neither the page nor the answer may wait
// for them: the answer comes within a second of the browser's return (the server's own wait for a
// first request on a connection is no shorter), the port is closed once it is given, and the idle
// connections end too.
TEST(GoogleSignIn, IdleConnectionsHoldNothingBack) {
  for (int idle_count : {1, 8}) {
    GoogleSignIn g;
    auto answer = g.start();
    ASSERT_FALSE(g.wait_for_opened().empty());
    std::vector<std::unique_ptr<IdleConnection>> idle;
    for (int i = 0; i < idle_count; ++i) {
      idle.push_back(std::make_unique<IdleConnection>());
      ASSERT_TRUE(idle.back()->connected);
    }
    auto page = g.browse("/callback?code=abc");
    ASSERT_TRUE(page) << idle_count;
    EXPECT_EQ(page->body, kSuccessPage);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(1)), std::future_status::ready)
        << "the answer waits for idle connections, " << idle_count;
    EXPECT_NE(GoogleSignIn::text(answer).find("\"email\":\"ada@example.com\""), std::string::npos);
    EXPECT_FALSE(port_accepts()) << idle_count;
    for (auto& c : idle) EXPECT_TRUE(c->closed_by_server(std::chrono::seconds(10))) << idle_count;
  }
}

TEST(GoogleSignIn, CallbackOutcomes) {
  struct Case {
    std::string target;
    std::string page;
    std::string answer;
    std::optional<std::string> exchanged_code;
    std::optional<FakeReply> exchange_reply;
  };
  const std::string ada = R"({"user":)" + FakeAccountServer::sample_user_answer() + "}";
  const Case cases[] = {
      {"/callback?error=access_denied&error_description=Access+denied", kFailurePage,
       R"({"user":null,"error":"Access denied"})", std::nullopt, std::nullopt},
      {"/callback", kFailurePage, R"({"user":null,"error":"Google sign-in was cancelled."})",
       std::nullopt, std::nullopt},
      {"/callback?error=access_denied", kFailurePage,
       R"({"user":null,"error":"Google sign-in was cancelled."})", std::nullopt, std::nullopt},
      {"/callback?Code=abc", kFailurePage,
       R"({"user":null,"error":"Google sign-in was cancelled."})", std::nullopt, std::nullopt},
      {"/callbacks?code=q%2B1", kSuccessPage, ada, "q+1", std::nullopt},
      {"/callback?code=", kSuccessPage,
       R"({"user":null,"error":"invalid flow state, no valid flow state found"})", "",
       FakeAccountServer::json_reply(404,
                                     {{"code", 404},
                                      {"error_code", "flow_state_not_found"},
                                      {"msg", "invalid flow state, no valid flow state found"}})},
      {"/callback?code=abc", kSuccessPage, R"({"user":null,"error":"Sign-in failed. Try again."})",
       "abc", FakeAccountServer::json_reply(200, {{"access_token", "a"}})},
  };
  for (const auto& c : cases) {
    GoogleSignIn g;
    if (c.exchange_reply) g.fake.set_reply("/auth/v1/token?grant_type=pkce", *c.exchange_reply);
    auto answer = g.start();
    ASSERT_FALSE(g.wait_for_opened().empty()) << c.target;
    auto page = g.browse(c.target);
    ASSERT_TRUE(page) << c.target;
    EXPECT_EQ(page->status, 200) << c.target;
    EXPECT_EQ(page->body, c.page) << c.target;
    EXPECT_EQ(GoogleSignIn::text(answer), c.answer) << c.target;
    auto exchange = g.fake.requests_to("/auth/v1/token?grant_type=pkce");
    ASSERT_EQ(exchange.size(), c.exchanged_code ? 1u : 0u) << c.target;
    if (c.exchanged_code) {
      EXPECT_EQ(json::parse(exchange[0].body)["auth_code"], *c.exchanged_code) << c.target;
    }
    EXPECT_EQ(fs::exists(g.session()), c.answer == ada) << c.target;
    EXPECT_EQ(g.recorder.focus_calls(), 1) << c.target;
  }
}

TEST(GoogleSignIn, TimesOutAndFreesThePort) {
  GoogleSignIn g;
  auto answer = test::await_on(
      g.rt, auth_google(g.state->auth, g.recorder.handle(), g.rt, std::chrono::milliseconds(1200)));
  EXPECT_EQ(answer.dump(), R"({"user":null,"error":"Google sign-in timed out."})");
  EXPECT_EQ(g.recorder.opened().size(), 1u);
  EXPECT_EQ(g.recorder.focus_calls(), 1);
  EXPECT_FALSE(port_accepts());
  PortSquatter again;  // the port is free for the next sign-in
  EXPECT_TRUE(again.bound);
}

TEST(GoogleSignIn, BusyPortAndOverlappingSignIns) {
  GoogleSignIn g;
  const std::string busy =
      R"({"user":null,"error":"Port 47821 is busy. Close other Tolvecam windows and try again."})";
  // Also a holder that would share the port: two listeners would split the browser's connections.
  int focus = 0;
  for (bool share : {false, true}) {
    PortSquatter other(share);
    ASSERT_TRUE(other.bound);
    auto answer = g.start();
    EXPECT_EQ(GoogleSignIn::text(answer), busy) << share;
    EXPECT_TRUE(g.recorder.opened().empty());
    EXPECT_EQ(g.recorder.focus_calls(), ++focus);
  }
  // A second sign-in while the first waits is turned away at once; the first goes on.
  auto first = g.start();
  ASSERT_FALSE(g.wait_for_opened().empty());
  auto second = g.start();
  EXPECT_EQ(GoogleSignIn::text(second), busy);
  EXPECT_EQ(g.recorder.opened().size(), 1u);
  auto page = g.browse("/callback?code=abc");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, kSuccessPage);
  EXPECT_NE(GoogleSignIn::text(first).find("\"email\":\"ada@example.com\""), std::string::npos);
  EXPECT_EQ(g.recorder.focus_calls(), 4);
}

TEST(GoogleSignIn, UnconfiguredServerStillBringsTheWindowBack) {
  GoogleSignIn g;
  g.state->auth.anon_key = "YOUR-ANON-KEY";
  auto answer = g.start();
  EXPECT_EQ(GoogleSignIn::text(answer),
            std::string(R"({"user":null,"error":")") + kNotConfiguredText + "\"}");
  EXPECT_TRUE(g.recorder.opened().empty());
  EXPECT_EQ(g.recorder.focus_calls(), 1);
  EXPECT_FALSE(port_accepts());
}

TEST(GoogleSignIn, OnlyLoopbackListens) {
  GoogleSignIn g;
  auto answer = g.start();
  ASSERT_FALSE(g.wait_for_opened().empty());
  // Bound to 127.0.0.1 alone: another local address of the machine is not served.
  httplib::Client other("127.0.0.2", kCallbackPort);
  other.set_connection_timeout(1, 0);
  EXPECT_FALSE(other.Get("/favicon.ico"));
  auto page = g.browse("/callback?error_description=stop");
  ASSERT_TRUE(page);
  EXPECT_EQ(GoogleSignIn::text(answer), R"({"user":null,"error":"stop"})");
}

// The sign-in with the real opener, on a desktop whose only applications are the ones `handled`
// names (web addresses handed over as URIs), with no session bus or display to turn to instead.
struct RealOpenerSignIn {
  fs::path root = test::make_temp_dir("tcm-opener");
  test::FakeDesktop desktop;
  test::ScopedEnv env;
  std::optional<GoogleSignIn> sign_in;  // made once the desktop is in place

  explicit RealOpenerSignIn(const std::vector<std::string>& handled)
      : desktop(root, handled, "%u") {
    env.set("DBUS_SESSION_BUS_ADDRESS", nullptr);
    env.set("DISPLAY", nullptr);
    sign_in.emplace();
    sign_in->app.open = open_path_or_url;
  }
  ~RealOpenerSignIn() { fs::remove_all(root); }
};

// The real opener, on a desktop where nothing opens web addresses: the sign-in ends at once with
// the reason instead of waiting out its limit for a browser that never came up.
TEST(GoogleSignIn, NoBrowserEndsTheSignInAtOnce) {
  RealOpenerSignIn with({});
  GoogleSignIn& g = *with.sign_in;
  auto answer = g.start();
  json expected = {
      {"user", nullptr},
      {"error",
       "Couldn't open a web browser for Google sign-in: no web browser is set up on this desktop"}};
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(15)), std::future_status::ready)
      << "the sign-in waits for a browser that did not open";
  auto a = answer.get();
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(json::parse(a->dump()), expected);
  EXPECT_EQ(g.recorder.focus_calls(), 1);
  EXPECT_TRUE(with.desktop.launched().empty());
  EXPECT_FALSE(port_accepts());
  PortSquatter again;  // the port is free for the next sign-in
  EXPECT_TRUE(again.bound);
}

// The real opener with a browser set up: it gets the authorize address, and the sign-in goes on
// when the browser comes back.
TEST(GoogleSignIn, RealOpenerHandsTheAddressToTheBrowser) {
  RealOpenerSignIn with({"x-scheme-handler/http", "x-scheme-handler/https"});
  GoogleSignIn& g = *with.sign_in;
  auto answer = g.start();
  auto launched = with.desktop.wait_launched(1);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].rfind(g.fake.url() + "/auth/v1/authorize?provider=google&", 0), 0u)
      << launched[0];
  auto page = g.browse("/callback?code=abc");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, kSuccessPage);
  EXPECT_NE(GoogleSignIn::text(answer).find("\"email\":\"ada@example.com\""), std::string::npos);
}

}  // namespace
}  // namespace tcm
