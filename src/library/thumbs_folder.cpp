#include "library/thumbs_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/unique_fd.hpp"

namespace tcm {

namespace fs = std::filesystem;

namespace {

// Invalid when ".thumbs" is missing, a link or anything but a directory. Later calls go through
// the descriptor, so a link put in its place meanwhile is not followed either.
UniqueFd open_thumbs_folder(const fs::path& folder) {
  return UniqueFd(
      ::open((folder / ".thumbs").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::string thumb_name(const std::string& clip_name) { return clip_name + ".jpg"; }

}  // namespace

bool thumbs_folder_is_real(const fs::path& folder) {
  struct stat st {};
  return ::lstat((folder / ".thumbs").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void remove_thumbnail(const fs::path& folder, const std::string& name) {
  UniqueFd dir = open_thumbs_folder(folder);
  if (dir) ::unlinkat(dir.get(), thumb_name(name).c_str(), 0);
}

void move_thumbnail(const fs::path& from_folder, const std::string& from_name,
                    const fs::path& to_folder, const std::string& to_name) {
  UniqueFd from = open_thumbs_folder(from_folder);
  if (!from) return;
  struct stat st {};
  if (::fstatat(from.get(), thumb_name(from_name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  UniqueFd to = open_thumbs_folder(to_folder);
  if (!to) return;
  ::renameat(from.get(), thumb_name(from_name).c_str(), to.get(), thumb_name(to_name).c_str());
}

}  // namespace tcm
