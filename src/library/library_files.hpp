#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "util/result.hpp"

namespace tcm {

// Contents of ".tolvecam.json": clip file name -> entry. nlohmann::json keeps keys in ascending
// byte order, which is the order the file is written in.
using LibraryMeta = nlohmann::json;

inline constexpr const char* kLibraryMetaFile = ".tolvecam.json";

// The whole file as UTF-8 text; an error for a missing or unreadable file or invalid UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);
// The path's text; fails for a path that is not valid UTF-8.
Result<std::string> path_to_string(const std::filesystem::path& path);
// folder/.thumbs/<name>.jpg
std::filesystem::path thumb_path(const std::filesystem::path& folder, const std::string& name);

// Never fails: anything unreadable reads as an empty object.
LibraryMeta load_library_meta(const std::filesystem::path& folder);
// Pretty-printed, two blanks per level, no final line break; "{}" when empty.
std::string library_meta_text(const LibraryMeta& meta);
Status save_library_meta(const std::filesystem::path& folder, const LibraryMeta& meta);

}  // namespace tcm
