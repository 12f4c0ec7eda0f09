/*
 * Lists a folder's regular files, optionally by extension, in sorted order.
 */
#include "support/folder_files.hpp"

#include <algorithm>

namespace tcm::test {

namespace fs = std::filesystem;

std::vector<fs::path> files_in(const fs::path& folder, const std::string& ext) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With the error-code form, a missing folder yields no entries instead of throwing; the
  // extension includes its dot, as in ".ts".
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file(ec) && (ext.empty() || e.path().extension() == ext))
      out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tcm::test
