/*
 * Mounts a size-limited tmpfs over a folder so that tests meet a full or a read-only disk. Both
 * constructors choose the folder and hand off to mount, which records success in mounted_ or the
 * reason in error_. fill and free_bytes work on the mounted folder, and make_read_only remounts
 * it. The destructor detaches the mount and removes the folder when it made that folder.
 */
#include "support/small_disk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/temp_home.hpp"

namespace tcm::test {

namespace fs = std::filesystem;

SmallDisk::SmallDisk(const fs::path& folder, uint64_t bytes) : folder_(folder) {
  fs::create_directories(folder_);
  mount(0755, bytes);
}

SmallDisk::SmallDisk(uint64_t bytes)
    : folder_(make_temp_dir("tcm-small-disk")), fresh_folder_(true) {
  mount(0700, bytes);
}

void SmallDisk::mount(unsigned mode, uint64_t bytes) {
  char options[64];
  // For example, 65536 bytes and mode 0700 give "size=65536,mode=0700".
  std::snprintf(options, sizeof options, "size=%llu,mode=%04o",
                static_cast<unsigned long long>(bytes), mode);
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0) {
    mounted_ = true;
    return;
  }
  error_ = "cannot mount a tmpfs at " + folder_.string() + ": " + std::strerror(errno);
  ADD_FAILURE() << error_;
}

SmallDisk::~SmallDisk() {
  // A file left open there is the program's leak, which `unmount` shows; the mount still goes.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  std::error_code ec;
  if (fresh_folder_) fs::remove_all(folder_, ec);
}

uint64_t SmallDisk::free_bytes() const {
  struct statvfs st {};
  if (::statvfs(folder_.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

uint64_t SmallDisk::fill(uint64_t spare) const {
  int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::vector<char> chunk(64 * 1024, 'x');
  uint64_t written = 0;
  // Ever smaller writes, down to one byte, take the last free block too.
  for (size_t size = chunk.size(); size > 0;) {
    uint64_t room = free_bytes();
    if (spare && room <= spare) break;
    // With a spare, a write never asks for more than room minus spare. For example, room 70000 and
    // spare 10000 cap a 65536-byte write at 60000.
    size_t n_wanted = spare ? static_cast<size_t>(std::min<uint64_t>(size, room - spare)) : size;
    ssize_t n = ::write(fd, chunk.data(), n_wanted);
    // A write of nothing, or an error other than EINTR, halves the size. The loop ends once a
    // one-byte write also fails, or once the spare is reached.
    if (n > 0) written += static_cast<uint64_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else size /= 2;
  }
  ::close(fd);
  return written;
}

void SmallDisk::make_read_only() {
  ASSERT_EQ(::mount(nullptr, folder_.c_str(), nullptr,
                    MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr),
            0)
      << std::strerror(errno);
}

bool SmallDisk::unmount() {
  if (!mounted_) return true;
  // Without MNT_DETACH this fails while a file there is still open. mounted_ then stays true, so
  // the destructor detaches the mount later.
  if (::umount2(folder_.c_str(), 0) != 0) return false;
  mounted_ = false;
  return true;
}

}  // namespace tcm::test
