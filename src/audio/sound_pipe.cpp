#include "audio/sound_pipe.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/paths.hpp"
#include "util/os_error.hpp"
#include "util/random.hpp"

namespace tcm {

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
  auto path = temp_dir() / ("tolvecam-sound-" + std::to_string(::getpid()) + "-" +
                            std::to_string(number) + ".f32");
  // Exactly owner read and write, whatever the umask took away.
  if (::mkfifo(path.c_str(), 0600) != 0)
    return make_error("couldn't create the sound pipe: " + last_os_error_text());
  ::chmod(path.c_str(), 0600);
  return SoundPipe(std::move(path));
}

}  // namespace tcm
