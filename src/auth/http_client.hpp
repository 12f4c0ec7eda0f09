#pragma once
// One HTTP client for every account request: a single network thread drives all transfers through
// a curl multi handle, so connections are pooled and no runtime thread waits on the network.
#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tcm {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::string body;                                          // sent with POST
};

struct HttpReply {
  // The final status after redirects; 0 when no status arrived (unusable request, network
  // failure, time limit).
  long status = 0;
  // The whole body; none when it could not be read to its end.
  std::optional<std::string> body;
};

class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds total_limit);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // From handing the request over until its body has been read.
  std::chrono::milliseconds total_limit() const { return total_limit_; }

  // Sends a POST; `done` runs once, on the network thread.
  void post(HttpRequest req, std::function<void(HttpReply)> done);

  // The same as an awaitable that resumes on the awaiting task's executor.
  asio::awaitable<HttpReply> post(HttpRequest req);

 private:
  struct Transfer;
  void run();
  void start_transfer(std::unique_ptr<Transfer> t);
  void finish(Transfer* t, int curl_code);

  const std::chrono::milliseconds total_limit_;
  void* multi_ = nullptr;  // CURLM*
  std::mutex m_;
  std::vector<std::unique_ptr<Transfer>> queued_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Transfer>> active_;  // network thread only
  std::thread thread_;
};

}  // namespace tcm
