#include "platform/disk_space.hpp"

#include <sys/statvfs.h>

#include "util/os_error.hpp"

namespace tcm {

Result<DiskSpace> disk_space(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return last_os_error();
  // f_bavail, not f_bfree: the blocks kept for root are not ours to fill.
  return DiskSpace{static_cast<uint64_t>(st.f_bavail) * st.f_frsize, (st.f_flag & ST_RDONLY) != 0};
}

}  // namespace tcm
