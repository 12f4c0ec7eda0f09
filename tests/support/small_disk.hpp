#pragma once
// A real small file system (tmpfs) mounted for one test, to meet a full disk for real.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tcm::test {

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` at a fresh folder. mounted() is false when the system refused
  // (mounting needs root); error() then says why.
  explicit SmallDisk(uint64_t bytes);
  // Unmounts (lazily: a child may still hold a file open) and removes the folder.
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }
  uint64_t free_bytes() const;
  // Writes a file until the disk takes no more; answers the bytes written.
  uint64_t fill() const;

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace tcm::test
