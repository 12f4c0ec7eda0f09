/*
 * Finds files named after a process id whose process has ended, and unlinks those the caller's
 * test accepts.
 */
#include "util/stale_files.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tcm {

namespace fs = std::filesystem;

pid_t owner_pid_in_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return 0;
  pid_t pid = 0;
  size_t i = prefix.size();
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    // Bounding pid before each multiply keeps pid * 10 + 9 within an int.
    if (pid > 4194304) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  // At least one digit with a '-' right after: with prefix rec- and suffix .tmp, rec-123-a.tmp
  // gives 123.
  return i > prefix.size() && i < name.size() && name[i] == '-' ? pid : 0;
}

size_t remove_files_of_ended_runs(const fs::path& folder, std::string_view prefix,
                                  std::string_view suffix,
                                  const std::function<bool(const struct stat&)>& removable) {
  size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    pid_t pid = owner_pid_in_name(path.filename().native(), prefix, suffix);
    if (pid <= 0 || pid == ::getpid()) continue;
    // kill with signal 0 only checks: success or EPERM means the pid is in use.
    if (::kill(pid, 0) == 0 || errno == EPERM) continue;  // still running
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !removable(st)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace tcm
