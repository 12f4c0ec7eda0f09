/*
 * Resolves the program's folders (data, documents, videos, cache, temporary) from the environment.
 * Every folder that needs the home folder takes it from HOME and fails with not_found when HOME is
 * unset or empty. Documents and videos first look up their entry in user-dirs.dirs in the XDG
 * config folder.
 */
#include "platform/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace tcm {

namespace fs = std::filesystem;

namespace {

Result<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home)
    return make_error(ErrorKind::not_found, "could not determine the home folder: HOME is not set");
  return fs::path(home);
}

// Reads XDG_<NAME>_DIR from user-dirs.dirs; nothing when it is not set there.
std::optional<fs::path> xdg_user_dir(const fs::path& home, const std::string& name) {
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  fs::path file = (cfg && *cfg ? fs::path(cfg) : home / ".config") / "user-dirs.dirs";
  std::ifstream in(file);
  std::string line, key = "XDG_" + name + "_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // A value of "$HOME/Videos" skips six characters and joins "Videos" to the home folder, while
    // a bare "$HOME" skips five. Other relative values are passed over, and a missing file yields
    // no lines, so nothing is found.
    if (v.rfind("$HOME", 0) == 0) return home / v.substr(v.size() > 5 && v[5] == '/' ? 6 : 5);
    if (!v.empty() && v[0] == '/') return fs::path(v);
  }
  return std::nullopt;
}

}  // namespace

Result<fs::path> app_data_dir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is ignored in favour of the home-based default.
  if (data && *data && data[0] == '/') return fs::path(data) / TOLVECAM_BUNDLE_ID;
  return TRY(home_dir()) / ".local" / "share" / TOLVECAM_BUNDLE_ID;
}

Result<fs::path> documents_dir() {
  auto home = TRY(home_dir());
  return xdg_user_dir(home, "DOCUMENTS").value_or(home / "Documents");
}

Result<fs::path> movies_dir() {
  auto home = TRY(home_dir());
  return xdg_user_dir(home, "VIDEOS").value_or(home / "Movies");
}

Result<fs::path> cache_home_dir() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return fs::path(cache);
  return TRY(home_dir()) / ".cache";
}

fs::path temp_dir() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? fs::path(t) : fs::path("/tmp");
}

}  // namespace tcm
