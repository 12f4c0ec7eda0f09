#pragma once
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "library/library_files.hpp"

namespace tcm {

struct LibraryEntry {
  std::string name;
  std::string path;
  std::optional<std::string> thumb;
  uint64_t size = 0;
  double mtime = 0;  // whole milliseconds since the epoch
  std::string kind;
  std::optional<double> duration;
};

nlohmann::ordered_json library_entry_to_json(const LibraryEntry& e);

// One directory entry of `folder` as a clip, or nothing when it is not one.
std::optional<LibraryEntry> read_clip_entry(const std::filesystem::path& folder,
                                            const LibraryMeta& meta,
                                            const std::filesystem::directory_entry& entry);
// Every clip of the folder, newest first; empty when the folder cannot be read.
std::vector<LibraryEntry> list_clips(const std::filesystem::path& folder);

// Lower-cased name (ASCII and Latin-1/Unicode-simple) ends with ".mp4" and is at least 4 bytes.
bool has_mp4_extension(const std::string& name);
// Unicode lower case of UTF-8 text (simple case mapping).
std::string unicode_lower(const std::string& text);

}  // namespace tcm
