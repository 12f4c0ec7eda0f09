#pragma once
// Files a process names after itself ("<prefix><pid>-<anything><suffix>") and removes when done;
// a crash leaves them behind, and the next run clears them.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>

namespace tcm {

// The pid in such a name, or 0 when the name does not follow the scheme.
pid_t owner_pid_in_name(std::string_view name, std::string_view prefix, std::string_view suffix);

// Removes the files of `folder` named by the scheme whose process no longer runs and that
// `removable` accepts (given their lstat). Answers how many went.
size_t remove_files_of_ended_runs(const std::filesystem::path& folder, std::string_view prefix,
                                  std::string_view suffix,
                                  const std::function<bool(const struct stat&)>& removable);

}  // namespace tcm
