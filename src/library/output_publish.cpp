/*
 * Writes new library files under hidden names and publishes them. hidden_output_path names a part
 * file tagged with the process id, check_whole_output tests the finished file, and publish_output
 * gives it its timestamped name without replacing anything. output_failure rewrites an error so it
 * names the folder rather than the hidden file. clear_stale_outputs removes part files of runs
 * that ended.
 */
#include "library/output_publish.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "library/library_names.hpp"
#include "library/mp4_duration.hpp"
#include "util/files.hpp"
#include "util/os_error.hpp"
#include "util/random.hpp"
#include "util/stale_files.hpp"
#include "util/text.hpp"

namespace tcm {

namespace fs = std::filesystem;

constexpr std::string_view kPartPrefix = ".tolvecam-part-";

fs::path hidden_output_path(const fs::path& folder) {
  auto hex = random_hex(8);
  // If random bytes are unavailable, the current second is used instead; the process id still
  // separates concurrent runs.
  std::string tag = hex ? *hex : std::to_string(std::time(nullptr));
  return folder / (std::string(kPartPrefix) + std::to_string(::getpid()) + "-" + tag + ".mp4");
}

Result<fs::path> publish_output(const fs::path& written, const fs::path& folder,
                                const std::string& kind, const std::tm& local_time) {
  std::string name = library_file_name(kind, local_time);
  std::string stem = name.substr(0, name.size() - 4);
  // n = 1 tries the plain name, then " (2)" up to " (99999)", e.g. "Tolvecam Clip <stamp>
  // (2).mp4".
  for (unsigned n = 1; n < 100000; ++n) {
    fs::path candidate =
        n == 1 ? folder / name : folder / (stem + " (" + std::to_string(n) + ").mp4");
    int err = rename_no_replace(written, candidate);
    if (err == 0) return candidate;
    // Any error other than an existing name stops at once.
    if (err != EEXIST) return os_error(err);
  }
  return os_error(EEXIST);
}

Status make_output_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return os_error(ec);
  return ok_status();
}

Status check_whole_output(const fs::path& written, const fs::path& folder) {
  if (mp4_index_at_front(written)) return ok_status();
  // Less than a chunk of room left: the writes that were cut short met a full disk.
  constexpr uint64_t kNoRoom = 1 << 20;
  struct statvfs st {};
  // A failed statvfs counts as not full, giving EIO; 1 << 20 is 1 MiB.
  bool full = ::statvfs(folder.c_str(), &st) == 0 && uint64_t{st.f_bavail} * st.f_frsize < kNoRoom;
  Error cut = os_error(full ? ENOSPC : EIO);
  cut.message = "the file written was cut short";
  return cut;
}

Error output_failure(const Error& failed, const fs::path& folder, const fs::path& written) {
  std::string shown = lossy_utf8(folder.native());
  std::string hidden = lossy_utf8(written.native());
  std::string detail = replace_all(failed.message, hidden, shown);
  // ffmpeg's text is cut to its tail, perhaps inside the hidden name: its end goes as well.
  for (size_t end = std::min(hidden.size(), detail.size()); end >= 6; --end)
    if (detail.compare(0, end, hidden, hidden.size() - end, end) == 0) {
      detail.replace(0, end, shown);
      break;
    }
  // The error's own number is preferred; otherwise one is read from the text.
  int err = failed.os_errno ? failed.os_errno : folder_fault_in_text(detail);
  std::string words = folder_fault_words(err, shown);
  Error told = failed;
  told.os_errno = err;
  // The program's own description says no more than the words; ffmpeg's may.
  if (words.empty()) told.message = detail;
  else told.message = failed.os_errno ? words : words + "\n" + detail;
  return told;
}

size_t clear_stale_outputs(const fs::path& folder) {
  // Only regular files are removed.
  return remove_files_of_ended_runs(folder, kPartPrefix, ".mp4",
                                    [](const struct stat& st) { return S_ISREG(st.st_mode); });
}

}  // namespace tcm
