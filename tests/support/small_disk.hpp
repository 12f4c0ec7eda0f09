#pragma once
// A real file system of a few pages (tmpfs) mounted for one test (the tests run as root): writes
// there meet a full disk, or, once remounted, a read-only one.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tcm::test {

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` over `folder`, which is created when missing; unmounting shows the
  // folder that was underneath again.
  SmallDisk(const std::filesystem::path& folder, uint64_t bytes);
  // The same at a fresh temporary folder of mode 0700, removed again at the end.
  explicit SmallDisk(uint64_t bytes);
  // Unmounts (lazily: a child may still hold a file open there).
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // False when the system refused the mount; error() then says why.
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& folder() const { return folder_; }
  uint64_t free_bytes() const;
  // Writes a file until only `spare` bytes are left free (none: every last block); answers the
  // bytes written.
  uint64_t fill(uint64_t spare = 0) const;
  void make_read_only();
  // Unmounts it; false when something still holds a file open there.
  bool unmount();

 private:
  void mount(unsigned mode, uint64_t bytes);

  std::filesystem::path folder_;
  bool fresh_folder_ = false;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace tcm::test
