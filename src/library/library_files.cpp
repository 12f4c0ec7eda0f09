/*
 * Keeps the clips folder's metadata file. Loading treats anything unreadable as an empty object,
 * and saving writes the whole file at once. A single static mutex serializes read-change-write.
 * update_library_meta takes that lock and loads through load_library_meta_for_change, which first
 * renames an unreadable file aside. It saves only when the caller's edit answers true.
 */
#include "library/library_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "util/clock.hpp"
#include "util/files.hpp"
#include "util/json_depth.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"
#include "util/trace.hpp"
#include "util/unique_fd.hpp"

namespace tcm {

namespace fs = std::filesystem;

Result<std::string> path_to_string(const fs::path& path) {
  const std::string& s = path.native();
  // The native bytes are returned unchanged once they pass the UTF-8 check.
  if (!is_valid_utf8(s))
    return make_error(ErrorKind::invalid_input, "path contains invalid UTF-8 characters");
  return s;
}

fs::path thumb_path(const fs::path& folder, const std::string& name) {
  return folder / ".thumbs" / (name + ".jpg");
}

namespace {

std::optional<LibraryMeta> parse_meta_file(const fs::path& folder) {
  auto text = read_text_file(folder / kLibraryMetaFile);
  if (!text) return std::nullopt;
  auto v = parse_json_limited(*text);
  // A parse failure and valid JSON that is not an object, such as an array, are both treated as no
  // file.
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

}  // namespace

LibraryMeta load_library_meta(const fs::path& folder) {
  return parse_meta_file(folder).value_or(LibraryMeta::object());
}

std::string library_meta_text(const LibraryMeta& meta) {
  if (!meta.is_object() || meta.empty()) return "{}";
  // With the replace handler, invalid UTF-8 in a key or string is substituted during the dump
  // instead of throwing.
  return meta.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status save_library_meta(const fs::path& folder, const LibraryMeta& meta) {
  return write_file_atomic(folder / kLibraryMetaFile, library_meta_text(meta));
}

std::unique_lock<std::mutex> lock_library_meta() {
  // The function-local static gives one mutex for every folder, created on the first call.
  static std::mutex m;
  return std::unique_lock<std::mutex>(m);
}

void set_aside_unreadable_library_meta(const fs::path& folder) {
  // A readable file stays where it is; only an unreadable or missing one goes further.
  if (parse_meta_file(folder)) return;
  fs::path file = folder / kLibraryMetaFile;
  struct stat st {};
  // lstat makes a dangling symlink count as present; when nothing exists at the name there is
  // nothing to set aside.
  if (::lstat(file.c_str(), &st) != 0) return;
  fs::path aside =
      folder / (std::string(kLibraryMetaFile) + ".unreadable-" + std::to_string(unix_millis_now()));
  ::rename(file.c_str(), aside.c_str());
}

LibraryMeta load_library_meta_for_change(const fs::path& folder) {
  if (auto meta = parse_meta_file(folder)) return *meta;
  set_aside_unreadable_library_meta(folder);
  return LibraryMeta::object();
}

void update_library_meta(const fs::path& folder, const std::function<bool(LibraryMeta&)>& change) {
  auto lock = lock_library_meta();
  LibraryMeta meta = load_library_meta_for_change(folder);
  // An edit that answers false leaves the file untouched.
  if (!change(meta)) return;
  // The clips stay; only their durations and names as shown are lost until the next save.
  if (Status saved = save_library_meta(folder, meta); !saved)
    trace_failure("saving the library metadata", saved.failure());
}

}  // namespace tcm
