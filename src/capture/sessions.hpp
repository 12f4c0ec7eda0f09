#pragma once
// The running captures that live in the main lock of the application state.
#include <cstdint>
#include <filesystem>

#include "capture/capture_session.hpp"

namespace tcm {

struct BufferSession {
  CaptureSession session;
  std::filesystem::path folder;
  uint32_t segment_wrap = 0;
};

struct RecordingSession {
  uint64_t started_at = 0;
  std::filesystem::path mkv_path;
};

}  // namespace tcm
