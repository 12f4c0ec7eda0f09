#pragma once
// The Matroska file of a running recording is locked (flock) for as long as it is written. The
// salvage of any process, this one's included, leaves a locked file alone.
#include <filesystem>
#include <optional>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace tcm {

struct RecordingFileLock {
  UniqueFd fd;  // holds the lock; closing it lets go
  bool held() const { return fd.valid(); }
};

// Creates the recording's file and locks it, before ffmpeg writes into it.
Result<RecordingFileLock> lock_new_recording_file(const std::filesystem::path& path);

// For the salvage: the lock on an unfinished recording's file, or none when a live recording
// holds it. A file that cannot be opened answers an unheld lock; the caller finds out the rest.
std::optional<RecordingFileLock> lock_unfinished_recording(const std::filesystem::path& path);

}  // namespace tcm
