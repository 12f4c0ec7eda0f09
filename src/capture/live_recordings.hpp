#pragma once
// Matroska files of recordings that run in this process; the salvage leaves them alone.
#include <filesystem>

namespace tcm {

// Marks a recording's file as live for as long as the mark exists.
class LiveRecordingMark {
 public:
  LiveRecordingMark() = default;
  explicit LiveRecordingMark(std::filesystem::path path);
  ~LiveRecordingMark();
  LiveRecordingMark(LiveRecordingMark&& o) noexcept;
  LiveRecordingMark& operator=(LiveRecordingMark&& o) noexcept;
  LiveRecordingMark(const LiveRecordingMark&) = delete;
  LiveRecordingMark& operator=(const LiveRecordingMark&) = delete;

 private:
  void release();
  std::filesystem::path path_;
};

bool recording_file_is_live(const std::filesystem::path& path);

}  // namespace tcm
