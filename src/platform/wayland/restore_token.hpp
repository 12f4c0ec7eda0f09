#pragma once
// The portal's restore token, kept in the data folder with the monitor it stands for, so later
// starts share the same screen without the desktop's dialog.
#include <filesystem>
#include <optional>
#include <string>

#include "media/monitor_info.hpp"

namespace tcm {

struct SavedShare {
  std::string restore_token;
  MonitorInfo monitor;  // where the shared screen lay on the desktop, and its size
};

// The file in the data folder; none when the data folder cannot be named.
std::optional<std::filesystem::path> saved_share_path();
// What the file holds; none when it is missing or unreadable.
std::optional<SavedShare> load_saved_share(const std::filesystem::path& file);
// Replaces the file (written aside, then renamed); an empty token removes it. Best effort.
void store_saved_share(const std::filesystem::path& file, const SavedShare& share);
// Whether the saved share is of `monitor`: same place and size.
bool same_monitor(const MonitorInfo& a, const MonitorInfo& b);

}  // namespace tcm
