#pragma once
// The clip's file as a muxer's output, written by a thread of its own, so the kernel's part of the
// writing runs beside the muxing instead of inside it. Whole 1 MB chunks go past the page cache
// (O_DIRECT) while the cache is slower at taking them than the disk.
#include <filesystem>
#include <memory>

#include "media/av_handles.hpp"
#include "util/result.hpp"

namespace tcm {

class ClipOutputFile {
 public:
  // Creates or empties the file. `past_cache_first` starts with the disk rather than the cache.
  static Result<std::unique_ptr<ClipOutputFile>> create(const std::filesystem::path& path,
                                                        bool past_cache_first = false);
  ~ClipOutputFile();
  ClipOutputFile(const ClipOutputFile&) = delete;
  ClipOutputFile& operator=(const ClipOutputFile&) = delete;

  // For the muxer's pb; owned by this object and valid until it is destroyed.
  AVIOContext* io() const { return io_; }
  // Flushes the context, waits for every write and closes the file.
  Status finish();

  struct Shared;

 private:
  ClipOutputFile() = default;
  std::unique_ptr<Shared> shared_;
  AVIOContext* io_ = nullptr;
};

}  // namespace tcm
