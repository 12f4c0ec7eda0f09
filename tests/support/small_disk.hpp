#pragma once
// A real file system of a few pages mounted over a folder for the test's lifetime (the tests run
// as root): writes there meet a full disk, or, once remounted, a read-only one. Unmounting shows
// the folder that was underneath again.
#include <cstddef>
#include <filesystem>

namespace tcm::test {

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` over `folder`, which is created when missing.
  SmallDisk(const std::filesystem::path& folder, size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // Fills it up to its last few bytes, leaving `spare` free.
  void fill(size_t spare);
  void make_read_only();
  // Unmounts it; false when something still holds a file open there.
  bool unmount();

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace tcm::test
