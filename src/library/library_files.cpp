#include "library/library_files.hpp"

#include <fstream>
#include <sstream>

#include "util/files.hpp"
#include "util/os_error.hpp"

namespace tcm {

Result<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error(last_os_error_text());
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return make_error(last_os_error_text());
  std::string text = buf.str();
  if (!is_valid_utf8(text)) return make_error("stream did not contain valid UTF-8");
  return text;
}

Result<std::string> path_to_string(const std::filesystem::path& path) {
  const std::string& s = path.native();
  if (!is_valid_utf8(s)) return make_error("path contains invalid UTF-8 characters");
  return s;
}

std::filesystem::path thumb_path(const std::filesystem::path& folder, const std::string& name) {
  return folder / ".thumbs" / (name + ".jpg");
}

LibraryMeta load_library_meta(const std::filesystem::path& folder) {
  auto text = read_text_file(folder / kLibraryMetaFile);
  if (!text) return LibraryMeta::object();
  auto v = nlohmann::json::parse(*text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return LibraryMeta::object();
  return v;
}

std::string library_meta_text(const LibraryMeta& meta) {
  if (!meta.is_object() || meta.empty()) return "{}";
  return meta.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status save_library_meta(const std::filesystem::path& folder, const LibraryMeta& meta) {
  return write_file_atomic(folder / kLibraryMetaFile, library_meta_text(meta));
}

}  // namespace tcm
