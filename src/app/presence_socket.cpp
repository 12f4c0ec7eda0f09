/*
 * Finds a Discord client's IPC socket and opens a connection that is ready for frames.
 * connect_presence_socket tries the forty candidate paths in order, connecting to each Unix socket
 * in turn. On the first socket that accepts, it performs the handshake: it sends the handshake
 * frame and reads the reply under a receive timeout. write_frame then sends each later frame
 * through write_all, which retries short or interrupted writes until the whole frame is sent.
 */
#include "app/presence_socket.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/presence_frames.hpp"
#include "util/files.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"

namespace tcm {

namespace {

constexpr const char* SUB_FOLDERS[] = {"", "app/com.discordapp.Discord/", "snap.discord-canary/",
                                       "snap.discord/"};
// The READY answer is a few kilobytes; a peer that promises more than this is not Discord.
constexpr uint32_t MAX_ANSWER = 16 * 1024 * 1024;
// A client that accepts but never answers must not hold the presence thread forever.
constexpr int HANDSHAKE_TIMEOUT_SECONDS = 10;

std::string runtime_base() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const char* v = std::getenv(name);
    // The first set variable that is valid UTF-8 wins, so XDG_RUNTIME_DIR is preferred over
    // TMPDIR, TMP and TEMP.
    if (v && is_valid_utf8(v)) return v;
  }
  return "";
}

std::string join(std::string a, const std::string& b) {
  // A slash is added only between two non-empty parts, so the empty base sub-folder leaves the
  // base unchanged.
  if (b.empty()) return a;
  if (!a.empty() && a.back() != '/') a += '/';
  return a + b;
}

Status write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer yield an EPIPE error instead of a SIGPIPE that would end
    // the process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return ok_status();
}

Status read_exact(int fd, char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // recv returning zero means the peer closed the connection before all the requested bytes
    // arrived.
    if (n == 0)
      return make_error(ErrorKind::failed_outside, "the Discord client closed the connection");
    data += n;
    size -= static_cast<size_t>(n);
  }
  return ok_status();
}

Result<UniqueFd> connect_unix(const std::string& path) {
  sockaddr_un addr{};
  // The path must leave room for the terminating NUL, which the zero-initialised address already
  // supplies; an empty path is refused too.
  if (path.empty() || path.size() >= sizeof addr.sun_path)
    return make_error(ErrorKind::invalid_input, "path too long");
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return os_error(errno);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // Only an interrupted connect is retried; any other error ends this candidate.
  while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return fd;
}

Status handshake(int fd, const std::string& client_id) {
  TRY(write_frame(fd, OP_HANDSHAKE, handshake_payload(client_id)));
  // Once the timeout passes, recv fails and read_exact returns that error, so a silent peer fails
  // the handshake.
  timeval tv{HANDSHAKE_TIMEOUT_SECONDS, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  unsigned char header[8];
  TRY(read_exact(fd, reinterpret_cast<char*>(header), 8));
  // The length comes from bytes 4 to 7, low byte first, and the op code in bytes 0 to 3 is
  // ignored. The top byte is widened before shifting so that a value of 0x80 or more cannot
  // overflow an int.
  uint32_t len = header[4] | (header[5] << 8) | (header[6] << 16) | (uint32_t(header[7]) << 24);
  if (len > MAX_ANSWER)
    return make_error(ErrorKind::failed_outside, "the handshake answer is too long");
  std::string body(len, '\0');
  TRY(read_exact(fd, body.data(), len));
  if (!is_valid_utf8(body) || !nlohmann::json::accept(body))
    return make_error(ErrorKind::failed_outside, "the handshake answer is not JSON");
  // A zero timeout removes the limit again for everything after the handshake.
  timeval none{0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  return ok_status();
}

}  // namespace

std::string presence_socket_candidate(size_t index) {
  // Four sub-folders per socket number. For example, index 6 gives number 1 in
  // "snap.discord-canary/", and index 39 gives discord-ipc-9 in "snap.discord/".
  size_t n = index / 4;
  const char* sub = SUB_FOLDERS[index % 4];
  return join(join(runtime_base(), sub), "discord-ipc-" + std::to_string(n));
}

Result<UniqueFd> connect_presence_socket(const std::string& client_id) {
  for (size_t i = 0; i < PRESENCE_SOCKET_CANDIDATES; ++i) {
    auto fd = connect_unix(presence_socket_candidate(i));
    // A candidate that refuses the connection moves the search on to the next one.
    if (!fd) continue;
    // A failed handshake ends the search at once; later candidates are not tried.
    if (!handshake(fd->get(), client_id))
      return make_error(ErrorKind::failed_outside, "the Discord handshake failed");
    return std::move(fd).value();
  }
  return make_error(ErrorKind::not_found, "Couldn't connect to the Discord IPC socket");
}

Status write_frame(int fd, uint32_t op, const nlohmann::json& payload) {
  std::string frame = encode_frame(op, payload);
  return write_all(fd, frame.data(), frame.size());
}

}  // namespace tcm
