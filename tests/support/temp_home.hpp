#pragma once
// A throw-away HOME with its own XDG folders, set in the environment for the test's lifetime.
#include <filesystem>
#include <string>

namespace tcm::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path data_dir() const;   // where the app keeps settings.json
  std::filesystem::path clips_dir() const;  // Documents/Tolvecam/Recordings
  std::filesystem::path movies_dir() const;
  // The program's private temporary folder, of the sound pipes (XDG_RUNTIME_DIR is unset, so it
  // lies in this home's own temporary folder).
  std::filesystem::path private_dir() const;
  // The private folder on disk (XDG_CACHE_HOME is unset: ~/.cache/tolvecam) and the buffer
  // folder in it.
  std::filesystem::path cache_dir() const { return home() / ".cache" / "tolvecam"; }
  std::filesystem::path buffer_dir() const { return cache_dir() / "tolvecam-buffer"; }

 private:
  std::filesystem::path root_;
  std::string old_home_, old_data_, old_config_, old_cache_, old_tmp_, old_runtime_;
  bool had_home_, had_data_, had_config_, had_cache_, had_tmp_, had_runtime_;
};

// A fresh empty folder under the system temporary folder.
std::filesystem::path make_temp_dir(const std::string& prefix);
// Writes a file whole.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace tcm::test
