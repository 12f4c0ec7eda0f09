/*
 * Standalone file-system helpers over POSIX calls, with no shared state. The listing survives a
 * few failed entry reads. The atomic write goes through a uniquely named temporary file that is
 * fsynced, then renamed. The no-replace rename falls back from renameat2 to link-and-unlink, then
 * to a check before rename. Failures come back as Status or Result errors built from errno, or as
 * plain error numbers.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "util/os_error.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace tcm {

std::optional<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& folder,
                                                              ReadDirEntry read) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::filesystem::path> out;
  // A failing read leaves the position on the next entry for most file systems; one that keeps
  // failing in place would loop forever, hence the limit.
  constexpr int kFailuresInARow = 8;
  int failures = 0;
  for (;;) {
    // readdir answers null both at the end and on a failure, and only errno tells them apart, so
    // it is cleared first.
    errno = 0;
    dirent* e = read(dir);
    if (!e) {
      // errno still 0 means the end; a failure is skipped, but eight in a row stop the listing,
      // which is still returned.
      if (errno == 0 || ++failures >= kFailuresInARow) break;
      continue;
    }
    failures = 0;
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    out.push_back(folder / name);
  }
  ::closedir(dir);
  return out;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto tmp = path;
  // The pid and a per-thread 64-bit random number make a clash unlikely; O_EXCL refuses a name
  // that does clash.
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return last_os_error();
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return os_error(err);
  };
  // Opened as 0600, the file takes `mode` here before any byte is written.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  // The data reaches the disk before the name moves over the old file.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return os_error(err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return os_error(err);
  }
  return ok_status();
}

int folder_write_error(const std::filesystem::path& folder) {
  std::filesystem::path at = folder;
  struct stat st {};
  // Climbs toward the root while a component is missing: for /a/b/c with only /a present, it
  // checks /a.
  while (::stat(at.c_str(), &st) != 0) {
    if (errno != ENOENT || !at.has_relative_path()) return errno;
    at = at.parent_path();
  }
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Making an entry needs both write and search permission on the folder.
  return ::access(at.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // No RENAME_NOREPLACE here: a hard link also refuses to replace, then the old name goes.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  err = errno;
  if (err == EEXIST || err == ENOENT) return err;
  // Neither is supported (a file system without links): check, then rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return last_os_error();
  std::string text;
  // Read in 64 KiB chunks until read answers 0 at end of file.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (!is_valid_utf8(text))
    return make_error(ErrorKind::invalid_input, "stream did not contain valid UTF-8");
  return text;
}

}  // namespace tcm
