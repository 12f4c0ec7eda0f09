#include "library/output_publish.hpp"

#include <unistd.h>

#include <cerrno>

#include "library/library_names.hpp"
#include "util/files.hpp"
#include "util/os_error.hpp"
#include "util/random.hpp"
#include "util/stale_files.hpp"

namespace tcm {

namespace fs = std::filesystem;

constexpr std::string_view kPartPrefix = ".tolvecam-part-";

fs::path hidden_output_path(const fs::path& folder) {
  auto hex = random_hex(8);
  std::string tag = hex ? *hex : std::to_string(std::time(nullptr));
  return folder / (std::string(kPartPrefix) + std::to_string(::getpid()) + "-" + tag + ".mp4");
}

Result<fs::path> publish_output(const fs::path& written, const fs::path& folder,
                                const std::string& kind, const std::tm& local_time) {
  std::string name = library_file_name(kind, local_time);
  std::string stem = name.substr(0, name.size() - 4);
  for (unsigned n = 1; n < 100000; ++n) {
    fs::path candidate =
        n == 1 ? folder / name : folder / (stem + " (" + std::to_string(n) + ").mp4");
    int err = rename_no_replace(written, candidate);
    if (err == 0) return candidate;
    if (err != EEXIST) return os_error(err);
  }
  return os_error(EEXIST);
}

size_t clear_stale_outputs(const fs::path& folder) {
  return remove_files_of_ended_runs(folder, kPartPrefix, ".mp4",
                                    [](const struct stat& st) { return S_ISREG(st.st_mode); });
}

}  // namespace tcm
