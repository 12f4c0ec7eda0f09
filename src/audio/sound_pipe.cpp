#include "audio/sound_pipe.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <string>

#include "platform/paths.hpp"
#include "platform/private_dir.hpp"
#include "util/os_error.hpp"
#include "util/random.hpp"

namespace tcm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPipePrefix = "tolvecam-sound-";

// The pid in "tolvecam-sound-<pid>-<n>.f32", or 0 when the name is not a pipe's.
pid_t pipe_owner_pid(const std::string& name) {
  if (name.rfind(kPipePrefix, 0) != 0 || !name.ends_with(".f32")) return 0;
  size_t start = kPipePrefix.size();
  size_t dash = name.find('-', start);
  if (dash == std::string::npos || dash == start) return 0;
  pid_t pid = 0;
  for (size_t i = start; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 4194304) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

SoundPipe& SoundPipe::operator=(SoundPipe&& o) noexcept {
  if (this != &o) {
    remove();
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

SoundPipe::~SoundPipe() { remove(); }

void SoundPipe::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Result<SoundPipe> create_sound_pipe() {
  auto hex = random_hex(4);
  if (!hex) return make_error("couldn't create the sound pipe: " + hex.error());
  const unsigned long number = std::stoul(*hex, nullptr, 16);
  fs::path folder = private_temp_dir();
  if (auto ready = ensure_private_dir(folder); !ready)
    return make_error("couldn't create the sound pipe: " + ready.error());
  auto path = folder / (std::string(kPipePrefix) + std::to_string(::getpid()) + "-" +
                        std::to_string(number) + ".f32");
  // Exactly owner read and write, whatever the umask took away.
  if (::mkfifo(path.c_str(), 0600) != 0)
    return make_error("couldn't create the sound pipe: " + last_os_error_text());
  ::chmod(path.c_str(), 0600);
  return SoundPipe(std::move(path));
}

size_t clear_stale_sound_pipes(const fs::path& folder) {
  size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    pid_t pid = pipe_owner_pid(path.filename().string());
    if (pid <= 0 || pid == ::getpid() || process_alive(pid)) continue;
    // Only our own FIFOs: never another user's file in a shared folder.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace tcm
