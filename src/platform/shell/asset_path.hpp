#pragma once
// Which file an asset URL may serve.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tcm {

// Decodes "%XX" escapes once; fails on a malformed escape.
Result<std::string> percent_decode(std::string_view text);

// Maps the encoded path of an asset URL ("/home/u/Documents/Tolvecam/a%20b.mp4") to the file it
// names, when that file lies below `scope_root` once every link is resolved. Refuses "." and ".."
// segments, encoded slashes and NUL bytes.
Result<std::filesystem::path> resolve_asset_path(std::string_view encoded_path,
                                                 const std::filesystem::path& scope_root);

}  // namespace tcm
