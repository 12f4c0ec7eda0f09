#pragma once
// library/: the clips folder. library_files keeps its metadata file, library_list lists the
// clips for the page, output_publish gives a finished output its visible name, clip_probe adds
// duration and thumbnail, migration moves an older library in.
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "util/files.hpp"
#include "util/result.hpp"

namespace tcm {

// Contents of ".tolvecam.json": clip file name -> entry. nlohmann::json keeps keys in ascending
// byte order, which is the order the file is written in.
using LibraryMeta = nlohmann::json;

inline constexpr const char* kLibraryMetaFile = ".tolvecam.json";

// The path's text; fails for a path that is not valid UTF-8.
Result<std::string> path_to_string(const std::filesystem::path& path);
// folder/.thumbs/<name>.jpg
std::filesystem::path thumb_path(const std::filesystem::path& folder, const std::string& name);

// Never fails: anything unreadable reads as an empty object.
LibraryMeta load_library_meta(const std::filesystem::path& folder);
// Pretty-printed, two blanks per level, no final line break; "{}" when empty.
std::string library_meta_text(const LibraryMeta& meta);
// Writes the whole file through a temporary file renamed over it. Writers hold
// `lock_library_meta` across their read-change-write (`update_library_meta` does).
Status save_library_meta(const std::filesystem::path& folder, const LibraryMeta& meta);

// The one process-wide lock over every read-change-write of a metadata file. A leaf lock: no
// other lock is taken while it is held.
std::unique_lock<std::mutex> lock_library_meta();
// Under the metadata lock: like `load_library_meta`, but a file that exists and cannot be read
// as an object is first renamed aside (".tolvecam.json.unreadable-<ms>"), so the next write
// does not destroy what it held.
LibraryMeta load_library_meta_for_change(const std::filesystem::path& folder);
// Under the metadata lock, before writing a map that was loaded with `load_library_meta`: a file
// that exists and cannot be read as an object is renamed aside as described above.
void set_aside_unreadable_library_meta(const std::filesystem::path& folder);
// Loads, lets `change` edit the map, and writes it back when `change` answers true; all under
// the metadata lock. Write errors are dropped, as every caller would drop them.
void update_library_meta(const std::filesystem::path& folder,
                         const std::function<bool(LibraryMeta&)>& change);

}  // namespace tcm
