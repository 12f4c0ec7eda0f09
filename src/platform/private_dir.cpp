#include "platform/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/paths.hpp"
#include "util/os_error.hpp"

namespace tcm {

namespace fs = std::filesystem;

namespace {

Error unusable(const fs::path& dir, const std::string& why,
               ErrorKind kind = ErrorKind::failed_outside) {
  return make_error(kind, "Can't use the private folder " + dir.string() + ": " + why);
}
Error unusable(const fs::path& dir, int err) {
  return unusable(dir, os_error_text(err), os_error_kind(err));
}

// The folder at `dir` must be ours alone; lstat, so a link is seen as a link.
Status check_private(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return unusable(dir, errno);
  if (S_ISLNK(st.st_mode)) return unusable(dir, "it is a symbolic link.");
  if (!S_ISDIR(st.st_mode)) return unusable(dir, "it is not a folder.");
  if (st.st_uid != ::geteuid())
    return unusable(dir, "it belongs to another user (uid " + std::to_string(st.st_uid) + ").");
  if (st.st_mode & 077) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return unusable(dir, std::string("other users can open it (mode ") + mode + ").");
  }
  return ok_status();
}

// Makes `dir` and its missing parents (a fresh home has no ~/.cache yet), each 0700; what exists
// is left as it is. Answers 0 or the error number.
int make_missing_dirs(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  fs::path parent = dir.parent_path();
  if (errno != ENOENT || parent.empty() || parent == dir) return errno;
  if (int err = make_missing_dirs(parent)) return err;
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  return errno;
}

}  // namespace

fs::path private_temp_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return fs::path(runtime) / "tolvecam";
  return temp_dir() / ("tolvecam-" + std::to_string(::geteuid()));
}

fs::path private_cache_dir() {
  if (auto cache = cache_home_dir()) return *cache / "tolvecam";
  return private_temp_dir();
}

Status ensure_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return unusable(dir, errno);
  return check_private(dir);
}

Status claim_private_dir(const fs::path& dir) {
  if (int err = make_missing_dirs(dir)) return unusable(dir, err);
  // Opened without following a link, so the mode changed is that of the folder looked at.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 &&
        (st.st_mode & 022) == 0)
      ::fchmod(fd, 0700);
    ::close(fd);
  }
  return check_private(dir);
}

Status make_fresh_private_subdir(const fs::path& dir) {
  TRY(claim_private_dir(dir.parent_path()));
  std::error_code ec;
  fs::remove_all(dir, ec);  // removes a link itself, not what it points at
  if (::mkdir(dir.c_str(), 0700) != 0) return unusable(dir, errno);
  return check_private(dir);
}

}  // namespace tcm
