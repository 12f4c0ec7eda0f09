/*
 * Builds and checks clip file names. New outputs get timestamped names. Names the page sends are
 * checked or cleaned: validate_clip_name rejects anything that is not a single visible path
 * component. clean_new_base trims the text, drops trailing ".mp4", removes the characters
 * sanitize_base_name excludes, and trims again.
 */
#include "library/library_names.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/files.hpp"
#include "util/text.hpp"

namespace tcm {

namespace fs = std::filesystem;

std::tm local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return tm;
}

std::string library_file_name(const std::string& kind, const std::tm& local_time) {
  char stamp[64];
  // strftime answers 0 when the result does not fit, which leaves an empty stamp; with kind "Clip"
  // the name is "Tolvecam Clip " plus the 19-character stamp plus ".mp4".
  size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local_time);
  return "Tolvecam " + kind + " " + std::string(stamp, n) + ".mp4";
}

bool is_single_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Status validate_clip_name(std::string_view name) {
  // A NUL would cut the path short in the system calls and name another file.
  if (!is_single_component(name) || name[0] == '.')
    return make_error(ErrorKind::invalid_input, "invalid clip name");
  return ok_status();
}

std::string sanitize_base_name(std::string_view text) {
  std::string valid = lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(valid[i]);
    // C0 controls and DEL are dropped.
    if (c < 0x20 || c == 0x7F) continue;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < valid.size()) {
      unsigned char d = static_cast<unsigned char>(valid[i + 1]);
      // For example, C2 85 (U+0085) loses both bytes, while C2 A0 (no-break space) is kept.
      if (d >= 0x80 && d <= 0x9F) {
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|': continue;
      default: out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string clean_new_base(std::string_view new_base) {
  std::string_view base = trim_unicode_space(new_base);
  while (base.size() >= 4 && base.substr(base.size() - 4) == ".mp4") base.remove_suffix(4);
  std::string clean = sanitize_base_name(base);
  return std::string(trim_unicode_space(clean));
}

}  // namespace tcm
