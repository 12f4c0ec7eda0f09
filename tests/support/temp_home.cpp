/*
 * Creates a throw-away home under the system temporary folder and points HOME and TMPDIR into it.
 * It unsets the XDG data, config, cache and runtime variables, so the code under test falls back
 * to paths below that home. The constructor saves each variable's value and whether it existed;
 * the destructor restores them the same way and then deletes the whole tree. The path helpers
 * derive the app's folders from home() and root_.
 */
#include "support/temp_home.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tcm::test {

namespace fs = std::filesystem;

namespace {
// Records both presence and value, so restoring can tell an unset variable from one set to an
// empty value.
bool save_env(const char* name, std::string& out) {
  const char* v = std::getenv(name);
  if (v) out = v;
  return v != nullptr;
}
void restore_env(const char* name, bool had, const std::string& v) {
  if (had) ::setenv(name, v.c_str(), 1);
  else ::unsetenv(name);
}
}  // namespace

fs::path make_temp_dir(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX in place, so tmpl then holds the name of the created
  // folder.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return fs::path(tmpl);
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TempHome::TempHome() : root_(make_temp_dir("tcm-home")) {
  had_home_ = save_env("HOME", old_home_);
  had_data_ = save_env("XDG_DATA_HOME", old_data_);
  had_config_ = save_env("XDG_CONFIG_HOME", old_config_);
  had_cache_ = save_env("XDG_CACHE_HOME", old_cache_);
  had_tmp_ = save_env("TMPDIR", old_tmp_);
  had_runtime_ = save_env("XDG_RUNTIME_DIR", old_runtime_);
  fs::create_directories(home());
  fs::create_directories(root_ / "tmp");
  ::setenv("HOME", home().c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_CACHE_HOME");
  ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
}

TempHome::~TempHome() {
  restore_env("HOME", had_home_, old_home_);
  restore_env("XDG_DATA_HOME", had_data_, old_data_);
  restore_env("XDG_CONFIG_HOME", had_config_, old_config_);
  restore_env("XDG_CACHE_HOME", had_cache_, old_cache_);
  restore_env("TMPDIR", had_tmp_, old_tmp_);
  restore_env("XDG_RUNTIME_DIR", had_runtime_, old_runtime_);
  std::error_code ec;
  // Errors go into ec rather than being thrown, since this runs in a destructor.
  fs::remove_all(root_, ec);
}

fs::path TempHome::data_dir() const { return home() / ".local" / "share" / TOLVECAM_BUNDLE_ID; }
fs::path TempHome::clips_dir() const { return home() / "Documents" / "Tolvecam" / "Recordings"; }
fs::path TempHome::movies_dir() const { return home() / "Movies"; }
fs::path TempHome::private_dir() const {
  // The name carries the effective user id; for example, user 1000 gets root_/tmp/tolvecam-1000.
  return root_ / "tmp" / ("tolvecam-" + std::to_string(::geteuid()));
}

}  // namespace tcm::test
