#pragma once
// The named pipe through which ffmpeg reads the mixed sound.
#include <filesystem>

#include "util/result.hpp"

namespace tcm {

class SoundPipe {
 public:
  explicit SoundPipe(std::filesystem::path path) : path_(std::move(path)) {}
  SoundPipe(SoundPipe&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  SoundPipe& operator=(SoundPipe&& o) noexcept;
  SoundPipe(const SoundPipe&) = delete;
  SoundPipe& operator=(const SoundPipe&) = delete;
  // Removes the pipe's file; errors are ignored.
  ~SoundPipe();

  const std::filesystem::path& path() const { return path_; }

 private:
  void remove();
  std::filesystem::path path_;
};

// A FIFO "tolvecam-sound-<pid>-<random>.f32" (mode 0600) in the private temporary folder.
Result<SoundPipe> create_sound_pipe();

// Removes the sound pipes in `folder` that a process no longer running left behind (a crash
// never removes its pipe). Answers how many went.
size_t clear_stale_sound_pipes(const std::filesystem::path& folder);

}  // namespace tcm
