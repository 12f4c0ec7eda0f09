#pragma once
// The running captures that live in the main lock of the application state.
#include <cstdint>
#include <filesystem>

#include "capture/capture_session.hpp"
#include "capture/live_recordings.hpp"

namespace tcm {

struct BufferSession {
  CaptureSession session;
  std::filesystem::path folder;
  uint32_t segment_wrap = 0;  // N, the number of segment files in the ring
};

struct RecordingSession {
  CaptureSession session;
  uint64_t started_at = 0;  // ms since the Unix epoch; also names the file
  std::filesystem::path mkv_path;
  RecordingFileLock lock;  // keeps every salvage off this file while it is written
};

}  // namespace tcm
