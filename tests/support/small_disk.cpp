#include "support/small_disk.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace tcm::test {

namespace fs = std::filesystem;

SmallDisk::SmallDisk(const fs::path& folder, size_t bytes) : folder_(folder) {
  fs::create_directories(folder_);
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
    mounted_ = true;
  else
    ADD_FAILURE() << "mount tmpfs on " << folder_ << ": " << std::strerror(errno);
}

SmallDisk::~SmallDisk() {
  // A file left open there is the program's leak, which `unmount` shows; the mount still goes.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

void SmallDisk::fill(size_t spare) {
  struct statvfs st {};
  ASSERT_EQ(::statvfs(folder_.c_str(), &st), 0);
  size_t room = static_cast<size_t>(st.f_bavail) * st.f_frsize;
  std::ofstream out(folder_ / "filler", std::ios::binary);
  std::string bytes(room > spare ? room - spare : 0, 'f');
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void SmallDisk::make_read_only() {
  ASSERT_EQ(::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr), 0)
      << std::strerror(errno);
}

bool SmallDisk::unmount() {
  if (!mounted_) return true;
  if (::umount2(folder_.c_str(), 0) != 0) return false;
  mounted_ = false;
  return true;
}

}  // namespace tcm::test
