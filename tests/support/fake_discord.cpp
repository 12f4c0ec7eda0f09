/*
 * Listens on a Unix stream socket. An acceptor thread polls the listening socket and a wake pipe,
 * and starts one reader thread per connection, numbered in accept order. Each reader parses frames
 * of an 8-byte header (little-endian op and length) plus payload, records them under `m_` and
 * signals `cv_` for `wait_until`. On op 0 it answers READY or a cut-off frame, per the mode read
 * at that moment. The destructor wakes the acceptor, shuts every connection down, joins all
 * threads, then closes the descriptors and removes the socket file.
 */
#include "support/fake_discord.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tcm::test {

namespace {

// A closed peer (0) or an error ends the read with false, so a partial frame ends the connection.
bool read_exact(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

void write_all(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns writing to a closed peer into an error return instead of SIGPIPE; the
    // write then just stops.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Two 32-bit values, low byte first: header(1, 5) gives 01 00 00 00 05 00 00 00.
std::string header(uint32_t op, uint32_t len) {
  std::string h;
  for (uint32_t v : {op, len})
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return h;
}

}  // namespace

FakeDiscord::FakeDiscord(std::filesystem::path socket_path, Handshake mode)
    : path_(std::move(socket_path)), mode_(mode) {
  std::filesystem::create_directories(path_.parent_path());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = path_.string();
  // `sun_path` needs room for the terminating zero, which the zeroed `addr` supplies, hence >=.
  if (p.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + p);
  std::memcpy(addr.sun_path, p.data(), p.size());
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 8) != 0)
    throw std::runtime_error("cannot listen on " + p);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeDiscord::~FakeDiscord() {
  char b = 1;
  (void)::write(wake_[1], &b, 1);
  acceptor_.join();
  // `shutdown` rather than `close`: each reader's recv returns and the reader closes its own
  // descriptor, so the joins below finish.
  drop_connections();
  for (auto& t : readers_) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  std::filesystem::remove(path_);
}

void FakeDiscord::set_handshake(Handshake mode) {
  std::lock_guard lk(m_);
  mode_ = mode;
}

std::vector<DiscordFrame> FakeDiscord::frames() {
  std::lock_guard lk(m_);
  return frames_;
}

int FakeDiscord::connections() {
  std::lock_guard lk(m_);
  return accepted_;
}

bool FakeDiscord::wait_until(const std::function<bool(const std::vector<DiscordFrame>&)>& done,
                             std::chrono::milliseconds timeout) {
  std::unique_lock lk(m_);
  // The predicate is checked under `m_` at the start and after each notify; false means `timeout`
  // passed first.
  return cv_.wait_for(lk, timeout, [&] { return done(frames_); });
}

void FakeDiscord::drop_connections() {
  std::lock_guard lk(m_);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
}

void FakeDiscord::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake is checked before accept, so a connection pending at that moment is never accepted.
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lk(m_);
    int index = accepted_++;
    open_.push_back(fd);
    readers_.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

void FakeDiscord::serve(int fd, int index) {
  while (true) {
    unsigned char h[8];
    if (!read_exact(fd, reinterpret_cast<char*>(h), 8)) break;
    // Little-endian; the top byte is widened before shifting 24.
    uint32_t op = h[0] | (h[1] << 8) | (h[2] << 16) | (uint32_t(h[3]) << 24);
    uint32_t len = h[4] | (h[5] << 8) | (h[6] << 16) | (uint32_t(h[7]) << 24);
    std::string payload(len, '\0');
    if (!read_exact(fd, payload.data(), len)) break;
    Handshake mode;
    {
      std::lock_guard lk(m_);
      frames_.push_back({index, op, payload});
      mode = mode_;
    }
    cv_.notify_all();
    // Only op 0 gets an answer; other ops are only recorded.
    if (op == 0) {
      if (mode == Handshake::Truncated) {
        // The header promises 100 bytes, 7 follow, and the loop ends, closing the connection.
        write_all(fd, header(1, 100) + R"({"cmd":)");
        break;
      }
      std::string ready =
          R"({"cmd":"DISPATCH","data":{"v":1,"config":{"cdn_host":"cdn.discordapp.com"},)"
          R"("user":{"id":"1","username":"player"}},"evt":"READY","nonce":null})";
      write_all(fd, header(1, static_cast<uint32_t>(ready.size())) + ready);
    }
  }
  // `fd` leaves `open_` under the lock before it is closed, so `drop_connections` never shuts a
  // closed descriptor.
  std::lock_guard lk(m_);
  open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
  ::close(fd);
}

}  // namespace tcm::test
