#pragma once
// util/: helpers that know nothing of the program. Result and Answer carry every outcome,
// files and text every path and name, Locked every shared value, UniqueFd every descriptor.
// Nothing here includes another folder.
#include <dirent.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tcm {

// Writes `bytes` to a temporary file beside `path`, flushes it and renames it over `path`, so a
// crash leaves either the old file or the new one. `mode` is set before any byte is written.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         unsigned mode = 0644);

// Renames `from` to `to` only when nothing exists at `to`, atomically where the file system
// allows it. Answers 0, or the error number (EEXIST when something is there).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The error number a write into `folder` would meet now (for a missing folder, the making of it
// in the nearest folder above that exists); 0 when it can be written.
int folder_write_error(const std::filesystem::path& folder);

// The entries of `folder` (without "." and ".."), in the order the file system lists them; none
// when the folder cannot be opened. An entry that cannot be read is skipped and the listing goes
// on; only a run of failures in a row ends it. `read` is readdir, replaceable to make a failure.
using ReadDirEntry = dirent* (*)(DIR*);
std::optional<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& folder,
                                                              ReadDirEntry read = ::readdir);

// The whole file as UTF-8 text; an error for a missing or unreadable file or invalid UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace tcm
