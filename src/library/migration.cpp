/*
 * Moves the clips of an older library folder into the current one. Under the metadata lock, each
 * visible ".mp4" name absent from the target is renamed without replacing, its thumbnail follows,
 * and its metadata entry moves between the two in-memory maps. Both metadata files are written
 * only when something moved. The source's metadata file, thumbnail folder and the folder itself
 * are then removed if empty.
 */
#include "library/migration.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "library/library_files.hpp"
#include "library/library_list.hpp"
#include "library/thumbs_folder.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/trace.hpp"

namespace tcm {

namespace fs = std::filesystem;

namespace {

// The comparison is purely textual per component: two different spellings of one folder, such as
// one through a symlink, count as different folders.
bool same_folder(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    // Separators repeated or trailing give empty components; they do not make a new folder.
    while (ia != a.end() && ia->empty()) ++ia;
    while (ib != b.end() && ib->empty()) ++ib;
    if (ia == a.end() || ib == b.end()) break;
    if (ia->native() != ib->native()) return false;
  }
  while (ia != a.end() && ia->empty()) ++ia;
  while (ib != b.end() && ib->empty()) ++ib;
  return ia == a.end() && ib == b.end();
}

// The names of the clips in the listing, in the system's order.
std::vector<std::string> candidate_names(fs::directory_iterator it) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = lossy_utf8(it->path().filename().native());
    // This filter matches the listing's, so only clips the page would show are moved.
    if (name.empty() || name[0] == '.') continue;
    if (has_mp4_extension(name)) names.push_back(name);
  }
  return names;
}

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::vector<std::string> migrate_library(const fs::path& source, const fs::path& target) {
  std::vector<std::string> moved;
  if (same_folder(source, target)) return moved;
  std::error_code ec;
  fs::directory_iterator listing(source, ec);
  if (ec) return moved;
  std::vector<std::string> names = candidate_names(std::move(listing));

  // The error is ignored here; a thumbnail move into a missing folder simply fails.
  fs::create_directories(target / ".thumbs", ec);

  // The lock is held across the renames and both saves, so no other metadata writer can
  // interleave.
  auto lock = lock_library_meta();
  LibraryMeta source_meta = load_library_meta(source);
  LibraryMeta target_meta = load_library_meta(target);
  for (const std::string& name : names) {
    if (exists_no_follow(target / name)) continue;
    // rename_no_replace still refuses a name that appeared after the lstat check; such a clip
    // stays in the source.
    if (rename_no_replace(source / name, target / name) != 0) continue;
    move_thumbnail(source, name, target, name);
    if (auto it = source_meta.find(name); it != source_meta.end()) {
      target_meta[name] = *it;
      source_meta.erase(it);
    }
    moved.push_back(name);
  }
  // When nothing moved, neither metadata file is touched, not even an unreadable one.
  if (moved.empty()) return moved;

  // Both maps came from load_library_meta, so unreadable files are renamed aside before being
  // overwritten.
  set_aside_unreadable_library_meta(target);
  set_aside_unreadable_library_meta(source);
  if (Status saved = save_library_meta(target, target_meta); !saved)
    trace_failure("saving the moved clips' metadata", saved.failure());
  // rmdir fails and leaves a folder that still holds anything, such as clips that were not moved.
  if (source_meta.empty()) ::unlink((source / kLibraryMetaFile).c_str());
  else if (Status saved = save_library_meta(source, source_meta); !saved)
    trace_failure("saving the metadata of the clips left behind", saved.failure());
  ::rmdir((source / ".thumbs").c_str());
  ::rmdir(source.c_str());
  return moved;
}

}  // namespace tcm
