#pragma once
// The small loopback HTTP server that receives the browser's return from the sign-in page. Its
// own threads accept and parse connections and queue each complete request; whoever waits takes
// them from the queue and answers them.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "runtime/channel.hpp"

namespace httplib {
class Server;
}

namespace tcm {

inline constexpr int kCallbackPort = 47821;
inline constexpr std::chrono::seconds kGoogleWaitLimit{180};

extern const std::string kSignedInPage;
extern const std::string kSignInFailedPage;

struct CallbackResponse {
  int status = 404;
  std::string body;  // with a body it goes out as UTF-8 HTML
};

struct CallbackRequest {
  std::string target;  // path and query as received
  std::promise<CallbackResponse> reply;
};

class CallbackServer {
 public:
  // Listening on 127.0.0.1:`port`; none when the socket cannot be made, bound or listened on.
  static std::unique_ptr<CallbackServer> start(int port = kCallbackPort);
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // The next complete request, waiting up to `wait`.
  std::optional<CallbackRequest> next_request(std::chrono::milliseconds wait);
  // Stops accepting and frees the port at once. Requests still queued get 404. Connections a
  // browser opened and left idle end on their own shortly after; nobody waits for them.
  void close();

 private:
  CallbackServer();
  // Shared with the connection threads, which may outlive this object by their short idle wait.
  std::shared_ptr<httplib::Server> server_;
  std::thread thread_;
  std::shared_ptr<Channel<CallbackRequest>> queue_;
  bool closed_ = false;
};

// Waits for the browser to come back to /callback, answering other requests with 404, checking
// the deadline at least every 500 ms. The code (possibly empty), or the text to show. Closes the
// server before it returns.
struct CallbackOutcome {
  std::optional<std::string> code;
  std::string failure;
};
CallbackOutcome wait_for_google_callback(std::unique_ptr<CallbackServer> server,
                                         std::chrono::milliseconds limit = kGoogleWaitLimit);

}  // namespace tcm
