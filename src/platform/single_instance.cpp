#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/private_dir.hpp"
#include "util/os_error.hpp"

namespace tcm {

namespace fs = std::filesystem;

namespace {

constexpr char kAnswer[] = "ok\n";

sockaddr* as_sockaddr(sockaddr_un& a) { return reinterpret_cast<sockaddr*>(&a); }

// The socket's address names the folder through an open descriptor, so a long data folder
// path never meets the 108-byte limit of a socket address.
struct SocketAddress {
  UniqueFd dir;
  sockaddr_un addr{};
};

// Where the lock and the socket lie: the data folder, or, when it cannot hold them, the runtime
// folder under a name of that data folder's own.
struct Place {
  fs::path folder;
  std::string name;  // of the lock and the socket, without ".lock" / ".sock"
};

Place in_data_folder(const fs::path& data_dir) { return {data_dir, "instance"}; }

Place in_runtime_folder(const fs::path& data_dir) {
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016zx", std::hash<std::string>{}(data_dir.native()));
  return {private_temp_dir(), std::string("instance-") + tag};
}

Result<SocketAddress> socket_address(const Place& place) {
  SocketAddress a;
  a.dir.reset(::open(place.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!a.dir) return last_os_error();
  a.addr.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(a.dir.get()) + "/" + place.name + ".sock";
  std::strncpy(a.addr.sun_path, path.c_str(), sizeof a.addr.sun_path - 1);
  return a;
}

gboolean on_request(gint fd, GIOCondition, gpointer data) {
  UniqueFd peer(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (peer) {
    (*static_cast<std::function<void()>*>(data))();
    (void)!::send(peer.get(), kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

namespace {

Result<std::optional<RunningCopy>> take_the_lock(const Place& place) {
  RunningCopy copy;
  copy.lock_fd.reset(::open((place.folder / (place.name + ".lock")).c_str(),
                            O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!copy.lock_fd) return last_os_error();
  while (::flock(copy.lock_fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<RunningCopy>();
    if (errno != EINTR) return last_os_error();
  }
  auto address = TRY(socket_address(place));
  // Only the lock holder binds, so a socket file still there is a dead copy's.
  ::unlink(address.addr.sun_path);
  copy.listen_fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!copy.listen_fd ||
      ::bind(copy.listen_fd.get(), as_sockaddr(address.addr), sizeof address.addr) != 0 ||
      ::listen(copy.listen_fd.get(), 8) != 0)
    return last_os_error();
  return std::optional<RunningCopy>(std::move(copy));
}

}  // namespace

Result<std::optional<RunningCopy>> become_the_running_copy(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  auto here = ec ? Result<std::optional<RunningCopy>>(os_error(ec))
                 : take_the_lock(in_data_folder(data_dir));
  if (here) return here;
  // A read-only or full data folder: every start meets the same, and takes the lock here.
  Place fallback = in_runtime_folder(data_dir);
  if (!ensure_private_dir(fallback.folder)) return here;
  auto there = take_the_lock(fallback);
  if (!there) return here;
  return there;
}

bool ask_running_copy_to_present(const fs::path& data_dir, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The running copy listens where it could take the lock.
  const Place places[] = {in_data_folder(data_dir), in_runtime_folder(data_dir)};
  while (std::chrono::steady_clock::now() < end) {
    UniqueFd s;
    for (const Place& place : places) {
      auto address = socket_address(place);
      s.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (address && s && ::connect(s.get(), as_sockaddr(address->addr), sizeof address->addr) == 0)
        break;
      s.reset();
    }
    if (s) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{s.get(), POLLIN, 0};
      char buf[8];
      return ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) == 1 &&
             ::recv(s.get(), buf, sizeof buf, 0) > 0;
    }
    // Not listening yet: the running copy is still starting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void serve_present_requests(const RunningCopy& copy, std::function<void()> present) {
  auto* held = new std::function<void()>(std::move(present));  // lives as long as the loop
  g_unix_fd_add(copy.listen_fd.get(), G_IO_IN, on_request, held);
}

}  // namespace tcm
