/*
 * Puts a listening socket on a free display number of its own and points DISPLAY at it. A single
 * thread running serve polls all sockets and joins each accepted client to a fresh connection to
 * the real server. Server-to-client bytes are copied raw. Client bytes are buffered and passed on
 * only in whole X units, so a screen read can be caught before any of it reaches the server. A
 * wake pipe lets the destructor end that thread before it removes the socket and the lock and
 * restores DISPLAY.
 */
#include "support/blind_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <vector>

#include "support/servers.hpp"

namespace tcm::test {

namespace {

// GetImage is core-protocol major opcode 73; ShmGetImage is minor opcode 4 of MIT-SHM, whose major
// opcode differs from server to server.
constexpr uint8_t kGetImage = 73;
constexpr uint8_t kShmGetImage = 4;

// Binds and listens with a backlog of 16 when `listen` is true, and connects otherwise. On failure
// the descriptor is closed and -1 is returned.
int unix_socket(const std::string& path, bool listen) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int r = listen ? ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)
                 : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (r != 0 || (listen && ::listen(fd, 16) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Rounds up to a multiple of four, as X pads every field: 5 becomes 8 and 8 stays 8.
uint32_t pad4(uint32_t n) { return (n + 3) & ~3u; }

// One client and its connection to the real server. The client's bytes are passed on whole
// requests at a time, so that a request for screen contents never reaches the server.
struct Link {
  int client = -1, server = -1;
  bool set_up = false;
  int screen_reads_passed = 0;
  std::vector<uint8_t> pending;

  // Bytes at the start of `pending` that form whole units (the connection setup, then
  // requests); -1 when the next unit asks for screen contents.
  long whole_units(int shm_opcode) {
    size_t at = 0;
    for (;;) {
      size_t left = pending.size() - at;
      const uint8_t* p = pending.data() + at;
      size_t unit;
      if (!set_up) {
        if (left < 12) break;
        unit = 12 + pad4(p[6] | p[7] << 8) + pad4(p[8] | p[9] << 8);  // little-endian client
      } else {
        if (left < 4) break;
        // With no MIT-SHM the opcode is -1, which no byte equals, so only GetImage is recognised.
        const bool screen_read = p[0] == kGetImage || (p[0] == shm_opcode && p[1] == kShmGetImage);
        // The first read goes through, as a screen that works at first and then sends nothing.
        if (screen_read && screen_reads_passed > 0) return -1;
        uint32_t words = p[2] | p[3] << 8;
        if (words == 0) {  // BIG-REQUESTS: the length follows
          if (left < 8) break;
          words = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
        }
        unit = size_t{words} * 4;
      }
      if (left < unit) break;
      // A screen read is counted only once its whole request is passed on.
      if (set_up && (p[0] == kGetImage || (p[0] == shm_opcode && p[1] == kShmGetImage)))
        ++screen_reads_passed;
      at += unit;
      set_up = true;
    }
    return static_cast<long>(at);
  }

  void close_both() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
    client = server = -1;
  }
};

// MSG_NOSIGNAL turns a vanished peer into a false return instead of a SIGPIPE. The loop resends
// whatever a partial send left over.
bool send_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

BlindDisplay::BlindDisplay(const std::string& real) {
  // The real server's socket is taken from the display number after ':', so ":123" gives
  // /tmp/.X11-unix/X123.
  real_socket_ = "/tmp/.X11-unix/X" + real.substr(real.find(':') + 1);
  std::smatch m;
  std::string ext = run_command({"xdpyinfo", "-display", real, "-queryExtensions"}).out;
  // Without MIT-SHM in xdpyinfo's list, shm_opcode_ stays -1.
  if (std::regex_search(ext, m, std::regex(R"(MIT-SHM\s+\(opcode: (\d+))")))
    shm_opcode_ = std::stoi(m[1]);
  // A display number of its own, claimed by creating its lock file.
  for (int n = 900; n < 1000 && listen_fd_ < 0; ++n) {
    std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    // O_EXCL makes claiming the number atomic: a lock file that already exists means another
    // display holds it.
    int fd = ::open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    ::close(fd);
    std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    ::unlink(path.c_str());
    listen_fd_ = unix_socket(path, true);
    // When the bind fails, the lock is released and the next number is tried.
    if (listen_fd_ < 0) {
      ::unlink(lock.c_str());
      continue;
    }
    lock_path_ = lock;
    socket_path_ = path;
    if (const char* d = std::getenv("DISPLAY")) old_display_ = d;
    ::setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
  }
  if (listen_fd_ < 0) throw std::runtime_error("no free display number for the blind display");
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // The thread starts last, once every member it reads is set.
  thread_ = std::thread([this] { serve(); });
}

BlindDisplay::~BlindDisplay() {
  (void)::write(wake_[1], "x", 1);
  thread_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::close(listen_fd_);
  ::unlink(socket_path_.c_str());
  ::unlink(lock_path_.c_str());
  ::setenv("DISPLAY", old_display_.c_str(), 1);
}

void BlindDisplay::serve() {
  std::vector<Link> links;
  uint8_t buf[65536];
  for (;;) {
    // The descriptor list is rebuilt each pass: index 0 is the wake pipe, 1 the listener, then the
    // client and server of link i at 2 + 2i and 3 + 2i.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (const auto& l : links) {
      fds.push_back({l.client, POLLIN, 0});
      fds.push_back({l.server, POLLIN, 0});
    }
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      // Each client gets a connection of its own to the real server; if either end fails, both are
      // closed and no link is kept.
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      int s = unix_socket(real_socket_, false);
      if (c >= 0 && s >= 0) {
        Link link;
        link.client = c;
        link.server = s;
        links.push_back(std::move(link));
      } else {
        if (c >= 0) ::close(c);
        if (s >= 0) ::close(s);
      }
      continue;  // the list of descriptors changed
    }
    for (size_t i = 0; i < links.size(); ++i) {
      Link& l = links[i];
      const pollfd& from_client = fds[2 + 2 * i];
      const pollfd& from_server = fds[3 + 2 * i];
      if (from_server.revents) {
        ssize_t n = ::read(l.server, buf, sizeof buf);
        // Server replies pass through unparsed; a closed or failed end closes both sides of the
        // link.
        if (n <= 0 || !send_all(l.client, buf, static_cast<size_t>(n))) l.close_both();
      }
      // The server side may have just closed the link, in which case the client's data is dropped.
      if (l.client >= 0 && from_client.revents) {
        ssize_t n = ::read(l.client, buf, sizeof buf);
        if (n <= 0) {
          l.close_both();
          continue;
        }
        l.pending.insert(l.pending.end(), buf, buf + n);
        long whole = l.whole_units(shm_opcode_);
        if (whole < 0) {
          // refused_ is atomic because the test thread reads it while this thread runs.
          ++refused_;
          l.close_both();
          continue;
        }
        if (!send_all(l.server, l.pending.data(), static_cast<size_t>(whole))) l.close_both();
        // Only the forwarded bytes leave the buffer; an incomplete unit stays for the next read.
        l.pending.erase(l.pending.begin(), l.pending.begin() + whole);
      }
    }
    // Closed links are removed only after the loop, so the indices into fds stay aligned during
    // it.
    std::erase_if(links, [](const Link& l) { return l.client < 0; });
  }
  for (auto& l : links) l.close_both();
}

}  // namespace tcm::test
