#include "auth/callback_server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>

#include "auth/url_codec.hpp"
#include "util/trace.hpp"

namespace tcm {

namespace {

std::string callback_page(const char* colour, const char* heading, const char* text) {
  return std::string(
             "<!doctype html><meta charset=utf-8><title>Tolvecam</title>"
             "<body style=\"background:#09090d;color:#fff;font-family:system-ui;display:grid;"
             "place-items:center;height:100vh;margin:0\"><div style=\"text-align:center\">"
             "<h1 style=\"color:") +
         colour + "\">" + heading + "</h1><p>" + text + "</p></div>";
}

// One thread per connection, so a browser's idle speculative connections never hold back the
// request that matters, and a shutdown that does not wait for them: each thread keeps the server
// alive until its connection has ended.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::weak_ptr<httplib::Server> server) : server_(std::move(server)) {}

  void enqueue(std::function<void()> fn) override {
    auto live = live_;
    {
      // Past the cap, the accept loop waits for a connection to end (each lasts about a second).
      std::unique_lock lk(live->m);
      live->cv.wait(lk, [&] { return live->count < kMaxConnections; });
      ++live->count;
    }
    std::thread([fn = std::move(fn), keep = server_.lock(), live] {
      fn();
      {
        std::lock_guard lk(live->m);
        --live->count;
      }
      live->cv.notify_one();
    }).detach();
  }
  void shutdown() override {}

 private:
  static constexpr int kMaxConnections = 64;
  struct Live {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
  };
  std::weak_ptr<httplib::Server> server_;
  std::shared_ptr<Live> live_ = std::make_shared<Live>();
};

}  // namespace

const std::string kSignedInPage =
    callback_page("#7cff6b", "You're signed in", "You can close this tab and go back to Tolvecam.");
const std::string kSignInFailedPage =
    callback_page("#ff5266", "Sign-in failed", "Go back to Tolvecam and try again.");

CallbackServer::CallbackServer()
    : server_(std::make_shared<httplib::Server>()),
      queue_(std::make_shared<Channel<CallbackRequest>>()) {}

std::unique_ptr<CallbackServer> CallbackServer::start(int port) {
  std::unique_ptr<CallbackServer> s(new CallbackServer());
  httplib::Server& srv = *s->server_;
  // One request per connection ("Connection: close"), and a connection that brings no request
  // within a second is dropped: browsers open speculative ones and leave them idle.
  srv.set_keep_alive_max_count(1);
  srv.set_keep_alive_timeout(1);
  srv.set_read_timeout(1, 0);
  std::weak_ptr<httplib::Server> weak = s->server_;
  srv.new_task_queue = [weak] { return new ConnectionThreads(weak); };
  // The library's default is SO_REUSEPORT, which would let a second copy of the program listen on
  // the same port and take half of the browser's connections. Only SO_REUSEADDR: a port held
  // by another listener stays busy, while connections of an earlier sign-in left in TIME_WAIT
  // do not block the next one.
  srv.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  std::shared_ptr<Channel<CallbackRequest>> queue = s->queue_;
  srv.set_pre_routing_handler([queue](const httplib::Request& req, httplib::Response& res) {
    CallbackRequest r;
    r.target = req.target;
    auto answer = r.reply.get_future();
    CallbackResponse out;
    if (queue->send(std::move(r))) {
      try {
        out = answer.get();
      } catch (const std::future_error&) {
        // Dropped unanswered: the sign-in is over.
        debug_trace_caught("answering the sign-in callback");
      }
    }
    res.status = out.status;
    if (!out.body.empty()) res.set_content(out.body, "text/html; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
  if (!srv.bind_to_port("127.0.0.1", port)) return nullptr;
  s->thread_ = std::thread([&srv] { srv.listen_after_bind(); });
  // stop() is ignored until the listening loop runs.
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return s;
}

CallbackServer::~CallbackServer() { close(); }

std::optional<CallbackRequest> CallbackServer::next_request(std::chrono::milliseconds wait) {
  return queue_->recv_for(wait);
}

void CallbackServer::close() {
  if (closed_) return;
  closed_ = true;
  queue_->close();
  while (auto r = queue_->try_recv()) r->reply.set_value(CallbackResponse{});
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

CallbackOutcome wait_for_google_callback(std::unique_ptr<CallbackServer> server,
                                         std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limit;
  for (;;) {
    auto now = clock::now();
    if (now >= deadline) {
      server->close();
      return CallbackOutcome{std::nullopt, "Google sign-in timed out."};
    }
    auto wait = std::min<clock::duration>(std::chrono::milliseconds(500), deadline - now);
    auto req = server->next_request(std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                                    std::chrono::milliseconds(1));
    if (!req) continue;
    if (!req->target.starts_with("/callback")) {
      req->reply.set_value(CallbackResponse{});
      continue;
    }
    auto q = req->target.find('?');
    std::string query = q == std::string::npos ? std::string() : req->target.substr(q + 1);
    CallbackOutcome outcome;
    if (auto code = query_param(query, "code")) {
      req->reply.set_value(CallbackResponse{200, kSignedInPage});
      outcome.code = std::move(code);
    } else {
      req->reply.set_value(CallbackResponse{200, kSignInFailedPage});
      outcome.failure =
          query_param(query, "error_description").value_or("Google sign-in was cancelled.");
    }
    server->close();
    return outcome;
  }
}

}  // namespace tcm
