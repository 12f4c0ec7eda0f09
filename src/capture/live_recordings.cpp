/*
 * Takes flock locks on recording files: an exclusive lock on a newly created file for the writer,
 * and a nonblocking attempt for the salvage, which backs off while another holder keeps the lock.
 */
#include "capture/live_recordings.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "util/os_error.hpp"

namespace tcm {

Result<RecordingFileLock> lock_new_recording_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail on a symbolic link at the path, so the lock is never taken
  // through a link.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return last_os_error();
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return last_os_error();
  return RecordingFileLock{std::move(fd)};
}

std::optional<RecordingFileLock> lock_unfinished_recording(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return RecordingFileLock{};
  // Retried only when a signal interrupts it; any other error answers an unheld lock, as a file
  // that cannot be opened does.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) return RecordingFileLock{};
  }
  return RecordingFileLock{std::move(fd)};
}

}  // namespace tcm
