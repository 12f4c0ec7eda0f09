/*
 * Creates a named pipe in the private temporary folder and ties its file to a move-only SoundPipe
 * owner, which unlinks the file when it is destroyed or assigned over. create_sound_pipe builds
 * the name from the process id and a random number. clear_stale_sound_pipes uses that same prefix
 * and suffix to find pipes whose run has ended.
 */
#include "audio/sound_pipe.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/paths.hpp"
#include "platform/private_dir.hpp"
#include "util/os_error.hpp"
#include "util/random.hpp"
#include "util/stale_files.hpp"

namespace tcm {

namespace fs = std::filesystem;

constexpr std::string_view kPipePrefix = "tolvecam-sound-";

SoundPipe& SoundPipe::operator=(SoundPipe&& o) noexcept {
  if (this != &o) {
    // Unlinks the pipe this object held before taking over the other's, so the old file is not
    // left behind.
    remove();
    path_ = std::move(o.path_);
    // An emptied path makes the moved-from object's remove() unlink nothing.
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
  if (!hex) return make_error(hex.error_kind(), "couldn't create the sound pipe: " + hex.error());
  // Reads the random hex text as base 16 and writes it into the name in decimal; for example "1f"
  // becomes 31.
  const unsigned long number = std::stoul(*hex, nullptr, 16);
  fs::path folder = private_temp_dir();
  if (auto ready = ensure_private_dir(folder); !ready)
    return make_error(ready.error_kind(), "couldn't create the sound pipe: " + ready.error());
  auto path = folder / (std::string(kPipePrefix) + std::to_string(::getpid()) + "-" +
                        std::to_string(number) + ".f32");
  // Exactly owner read and write, whatever the umask took away.
  if (::mkfifo(path.c_str(), 0600) != 0) {
    int err = errno;
    return make_error(os_error_kind(err), "couldn't create the sound pipe: " + os_error_text(err));
  }
  ::chmod(path.c_str(), 0600);
  return SoundPipe(std::move(path));
}

size_t clear_stale_sound_pipes(const fs::path& folder) {
  // Only our own pipes: never another user's file in a shared folder.
  return remove_files_of_ended_runs(folder, kPipePrefix, ".f32", [](const struct stat& st) {
    return S_ISFIFO(st.st_mode) && st.st_uid == ::geteuid();
  });
}

}  // namespace tcm
