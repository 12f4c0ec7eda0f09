#include "auth/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace tcm {

namespace {

// No account reply comes near this; a larger body is treated as one that could not be read.
constexpr size_t kMaxBody = 16 * 1024 * 1024;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Control bytes in a header value would let it split into several header lines.
bool usable_header_value(const std::string& v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool usable_url(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(u);
  return ok;
}

}  // namespace

struct HttpClient::Transfer {
  HttpRequest req;
  std::function<void(HttpReply)> done;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  long status_seen = 0;    // status line of the response being read
  long headers_ended = 0;  // status of the last response whose header block ended

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      auto sp = line.find(' ');
      t->status_seen = sp == std::string_view::npos
                           ? 0
                           : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
      t->body.clear();  // a redirect's own body is not the reply
    } else if (line == "\r\n" || line == "\n") {
      if (t->status_seen >= 200) t->headers_ended = t->status_seen;
    }
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t len = size * n;
    if (t->body.size() + len > kMaxBody) return 0;
    t->body.append(data, len);
    return len;
  }
};

HttpClient::HttpClient(std::chrono::milliseconds total_limit) : total_limit_(total_limit) {
  init_curl_once();
  multi_ = curl_multi_init();
  thread_ = std::thread([this] { run(); });
}

HttpClient::~HttpClient() {
  {
    std::lock_guard lk(m_);
    stopping_ = true;
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  thread_.join();
  // Whatever is still in flight ends as unreachable, so no awaiting task is left hanging.
  for (auto& t : active_) {
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), t->easy);
    t->done(HttpReply{});
  }
  for (auto& t : queued_) t->done(HttpReply{});
  active_.clear();
  queued_.clear();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void HttpClient::post(HttpRequest req, std::function<void(HttpReply)> done) {
  bool usable = usable_url(req.url);
  for (auto& [name, value] : req.headers) usable = usable && usable_header_value(value);
  if (!usable) {
    done(HttpReply{});
    return;
  }
  auto t = std::make_unique<Transfer>();
  t->req = std::move(req);
  t->done = std::move(done);
  {
    std::lock_guard lk(m_);
    if (!stopping_) {
      queued_.push_back(std::move(t));
    }
  }
  if (t) {  // the client is shutting down
    t->done(HttpReply{});
    return;
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

namespace {

// Hands the request to the network thread and resumes the awaiting task on its own executor,
// never on the network thread.
struct InitiatePost {
  HttpClient* client;
  template <typename Handler>
  void operator()(Handler handler, HttpRequest req) const {
    auto ex = asio::get_associated_executor(handler);
    // std::function needs a copyable target; the handler is move-only.
    auto h = std::make_shared<Handler>(std::move(handler));
    client->post(std::move(req), [h, ex](HttpReply r) {
      asio::post(ex, [h, r = std::move(r)]() mutable { std::invoke(std::move(*h), std::move(r)); });
    });
  }
};

}  // namespace

asio::awaitable<HttpReply> HttpClient::post(HttpRequest req) {
  // Not a coroutine itself: the awaitable that async_initiate makes owns the request.
  return asio::async_initiate<const decltype(asio::use_awaitable)&, void(HttpReply)>(
      InitiatePost{this}, asio::use_awaitable, std::move(req));
}

void HttpClient::start_transfer(std::unique_ptr<Transfer> t) {
  CURL* e = curl_easy_init();
  if (!e) {
    t->done(HttpReply{});
    return;
  }
  t->easy = e;
  for (auto& [name, value] : t->req.headers)
    t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
  // No 100-continue round trip for larger bodies.
  t->headers = curl_slist_append(t->headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_URL, t->req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A proxy's "200 Connection established" is not the server's reply: a TLS failure after it
  // must stay a network failure.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total_limit_.count()));
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->req.body.size()));
  curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, t->req.body.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  if (curl_multi_add_handle(static_cast<CURLM*>(multi_), e) != CURLM_OK) {
    t->done(HttpReply{});
    return;
  }
  active_.push_back(std::move(t));
}

void HttpClient::finish(Transfer* t, int curl_code) {
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), t->easy);
  HttpReply reply;
  if (curl_code == CURLE_OK) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    reply.status = code;
    reply.body = std::move(t->body);
  } else if (t->headers_ended >= 200 && !(t->headers_ended >= 300 && t->headers_ended < 400)) {
    // A final status arrived but its body broke off or ran past the time limit.
    reply.status = t->headers_ended;
  }
  auto it = std::find_if(active_.begin(), active_.end(), [t](auto& p) { return p.get() == t; });
  std::unique_ptr<Transfer> owned = std::move(*it);
  active_.erase(it);
  owned->done(std::move(reply));
}

void HttpClient::run() {
  auto* multi = static_cast<CURLM*>(multi_);
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> fresh;
    {
      std::lock_guard lk(m_);
      if (stopping_) return;
      fresh.swap(queued_);
    }
    for (auto& t : fresh) start_transfer(std::move(t));
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      finish(t, msg->data.result);
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace tcm
