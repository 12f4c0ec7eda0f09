#pragma once
// How much room the file system holding a folder has left.
#include <cstdint>
#include <filesystem>

#include "util/result.hpp"

namespace tcm {

struct DiskSpace {
  uint64_t free_bytes = 0;  // what this user may still write
  bool read_only = false;
};

// statvfs of the file system that holds `path`.
Result<DiskSpace> disk_space(const std::filesystem::path& path);

}  // namespace tcm
