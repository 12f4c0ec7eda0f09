#include "capture/live_recordings.hpp"

#include <set>
#include <utility>

#include "util/locked.hpp"

namespace tcm {

namespace {

Locked<std::multiset<std::filesystem::path>>& live_files() {
  static Locked<std::multiset<std::filesystem::path>> files;
  return files;
}

}  // namespace

LiveRecordingMark::LiveRecordingMark(std::filesystem::path path)
    : path_(std::move(path).lexically_normal()) {
  live_files().lock()->insert(path_);
}

LiveRecordingMark::~LiveRecordingMark() { release(); }

LiveRecordingMark::LiveRecordingMark(LiveRecordingMark&& o) noexcept
    : path_(std::exchange(o.path_, {})) {}

LiveRecordingMark& LiveRecordingMark::operator=(LiveRecordingMark&& o) noexcept {
  if (this != &o) {
    release();
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

void LiveRecordingMark::release() {
  if (path_.empty()) return;
  auto files = live_files().lock();
  auto it = files->find(path_);
  if (it != files->end()) files->erase(it);
  path_.clear();
}

bool recording_file_is_live(const std::filesystem::path& path) {
  auto files = live_files().lock();
  return files->count(path.lexically_normal()) > 0;
}

}  // namespace tcm
