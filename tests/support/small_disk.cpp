#include "support/small_disk.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/temp_home.hpp"

namespace tcm::test {

namespace fs = std::filesystem;

SmallDisk::SmallDisk(uint64_t bytes) : path_(make_temp_dir("tcm-small-disk")) {
  std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
    mounted_ = true;
  else
    error_ = std::string("cannot mount a tmpfs at ") + path_.string() + ": " + std::strerror(errno);
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

uint64_t SmallDisk::free_bytes() const {
  struct statvfs st {};
  if (::statvfs(path_.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

uint64_t SmallDisk::fill() const {
  int fd = ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::vector<char> chunk(64 * 1024, 'x');
  uint64_t written = 0;
  // Ever smaller writes, down to one byte, take the last free block too.
  for (size_t size = chunk.size(); size > 0;) {
    ssize_t n = ::write(fd, chunk.data(), size);
    if (n > 0) written += static_cast<uint64_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else size /= 2;
  }
  ::close(fd);
  return written;
}

}  // namespace tcm::test
