/*
 * Saves and loads the portal's restore token, with the monitor it was granted for, as a small JSON
 * file in the app's data folder. It also compares monitors, so a caller can tell whether the saved
 * token still matches. Writes go to a side file that is then renamed over the old one.
 */
#include "platform/wayland/restore_token.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/paths.hpp"

namespace tcm {

namespace fs = std::filesystem;

std::optional<fs::path> saved_share_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "screen-share.json";
}

std::optional<SavedShare> load_saved_share(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  // Parsing without exceptions yields a discarded value on bad JSON, which fails the object check
  // below.
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object() || !j.contains("restoreToken") || !j["restoreToken"].is_string())
    return std::nullopt;
  SavedShare out;
  out.restore_token = j["restoreToken"].get<std::string>();
  auto num = [&](const char* key) -> int64_t {
    auto it = j.find(key);
    // A missing or non-integer field reads as 0.
    return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
  };
  out.monitor.x = static_cast<int32_t>(num("x"));
  out.monitor.y = static_cast<int32_t>(num("y"));
  out.monitor.width = static_cast<uint32_t>(num("width"));
  out.monitor.height = static_cast<uint32_t>(num("height"));
  // An empty token counts as no saved share.
  if (out.restore_token.empty()) return std::nullopt;
  return out;
}

void store_saved_share(const fs::path& file, const SavedShare& share) {
  std::error_code ec;
  if (share.restore_token.empty()) {
    fs::remove(file, ec);
    return;
  }
  fs::create_directories(file.parent_path(), ec);
  nlohmann::ordered_json j;
  j["restoreToken"] = share.restore_token;
  j["x"] = share.monitor.x;
  j["y"] = share.monitor.y;
  j["width"] = share.monitor.width;
  j["height"] = share.monitor.height;
  fs::path aside = file;
  // Writing to file.new and then renaming keeps an interrupted write from leaving a partial file
  // under the real name.
  aside += ".new";
  {
    std::ofstream out(aside, std::ios::trunc);
    out << j.dump(2) << "\n";
    if (!out.flush()) {
      out.close();
      fs::remove(aside, ec);
      return;
    }
  }
  fs::rename(aside, file, ec);
  // A failed rename leaves the old file in place and removes the side file.
  if (ec) fs::remove(aside, ec);
}

bool same_monitor(const MonitorInfo& a, const MonitorInfo& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace tcm
