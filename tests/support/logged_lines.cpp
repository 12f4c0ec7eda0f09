/*
 * Reads a log as whole lines and polls it until a count or a given line appears.
 */
#include "support/logged_lines.hpp"

#include <algorithm>

#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace tcm::test {

namespace fs = std::filesystem;

std::vector<std::string> read_lines(const fs::path& log) {
  std::vector<std::string> out;
  std::string all = fs::exists(log) ? read_file(log) : std::string();
  // "a\nb\nc" gives {"a", "b"}: only lines ended by a newline count.
  for (size_t at = 0; at < all.size();) {
    size_t nl = all.find('\n', at);
    if (nl == std::string::npos) break;  // a line still being written
    out.push_back(all.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

std::vector<std::string> wait_lines(const fs::path& log, size_t count,
                                    std::chrono::milliseconds ceiling) {
  // A timeout is not reported; the lines read at that point are returned, possibly fewer than
  // `count`.
  wait_until([&] { return read_lines(log).size() >= count; }, ceiling);
  return read_lines(log);
}

bool wait_for_line(const fs::path& log, const std::string& line,
                   std::chrono::milliseconds ceiling) {
  return wait_until(
      [&] {
        auto lines = read_lines(log);
        // Whole-line equality, not a substring match.
        return std::find(lines.begin(), lines.end(), line) != lines.end();
      },
      ceiling);
}

}  // namespace tcm::test
