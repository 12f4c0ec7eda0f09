/*
 * Turns an asset URL's encoded path into a real file: each segment is decoded on its own and
 * checked, links are resolved, and the result must be a regular file strictly below the scope
 * root.
 */
#include "platform/shell/asset_path.hpp"

#include "util/text.hpp"

namespace tcm {

namespace fs = std::filesystem;

Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' needs two characters after it, so "a%2" fails here.
    if (i + 2 >= text.size()) return make_error(ErrorKind::invalid_input, "bad escape");
    int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
    if (hi < 0 || lo < 0) return make_error(ErrorKind::invalid_input, "bad escape");
    // Example: "%2F" gives 2*16+15 = 47, a slash, which the segment check in resolve_asset_path
    // then refuses.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

Result<fs::path> resolve_asset_path(std::string_view encoded_path, const fs::path& scope_root) {
  if (encoded_path.empty() || encoded_path[0] != '/')
    return make_error(ErrorKind::invalid_input, "not an absolute path");
  fs::path joined = "/";
  size_t pos = 1;
  // Running until pos passes the end gives the last segment even without a trailing slash; empty
  // segments from doubled slashes are skipped.
  while (pos <= encoded_path.size()) {
    size_t next = encoded_path.find('/', pos);
    if (next == std::string_view::npos) next = encoded_path.size();
    std::string_view raw = encoded_path.substr(pos, next - pos);
    pos = next + 1;
    if (raw.empty()) continue;
    auto seg = TRY(percent_decode(raw));
    if (seg == "." || seg == ".." || seg.find('/') != std::string::npos ||
        seg.find('\\') != std::string::npos || seg.find('\0') != std::string::npos)
      return make_error(ErrorKind::invalid_input, "refused path segment");
    joined /= seg;
  }
  std::error_code ec;
  // canonical resolves every link and fails when the file does not exist, so the scope check below
  // sees where the path really leads.
  fs::path real = fs::canonical(joined, ec);
  if (ec) return make_error(ErrorKind::not_found, "no such file");
  fs::path root = fs::canonical(scope_root, ec);
  if (ec) return make_error(ErrorKind::not_found, "no asset scope");
  const std::string& r = root.native();
  const std::string& p = real.native();
  // The real path must be longer than the root and go on with '/' right after it, so a sibling
  // such as "/rootx" is refused, and so is the root itself.
  if (p.size() <= r.size() || p.compare(0, r.size(), r) != 0 || p[r.size()] != '/')
    return make_error(ErrorKind::invalid_input, "outside the asset scope");
  if (!fs::is_regular_file(real, ec)) return make_error(ErrorKind::invalid_input, "not a file");
  return real;
}

}  // namespace tcm
