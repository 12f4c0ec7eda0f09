/*
 * Lists the clips folder for the page. Each visible directory entry whose name ends in ".mp4", in
 * any case, becomes a LibraryEntry built from its lstat data, its metadata entry and whether a
 * thumbnail file exists. The metadata is loaded once per listing and shared by every
 * read_clip_entry call. The entries are then sorted newest first.
 */
#include "library/library_list.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "util/answer.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace tcm {

namespace fs = std::filesystem;

nlohmann::ordered_json library_entry_to_json(const LibraryEntry& e) {
  nlohmann::ordered_json o;
  o["name"] = e.name;
  o["path"] = e.path;
  o["thumb"] = value_or_null(e.thumb);
  o["size"] = e.size;
  o["mtime"] = e.mtime;
  o["kind"] = e.kind;
  o["duration"] = value_or_null(e.duration);
  return o;
}

std::string unicode_lower(const std::string& text) {
  // The text is made valid UTF-8 first because g_utf8_strdown needs it; the glib result is copied
  // and then freed.
  std::string valid = lossy_utf8(text);
  gchar* lower = g_utf8_strdown(valid.c_str(), static_cast<gssize>(valid.size()));
  std::string out(lower);
  g_free(lower);
  return out;
}

bool has_mp4_extension(const std::string& name) {
  std::string lower = unicode_lower(name);
  // "A.MP4" lowers to "a.mp4" and matches; "x.mp4.part" does not.
  return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".mp4") == 0;
}

std::optional<LibraryEntry> read_clip_entry(const fs::path& folder, const LibraryMeta& meta,
                                            const fs::directory_entry& entry) {
  std::string name = lossy_utf8(entry.path().filename().native());
  // Hidden names are skipped, which includes the metadata file and the hidden part outputs.
  if (name.empty() || name[0] == '.') return std::nullopt;
  if (!has_mp4_extension(name)) return std::nullopt;

  struct stat st {};
  // lstat describes a symlink itself, so size and mtime are the link's.
  if (::lstat(entry.path().c_str(), &st) != 0) return std::nullopt;

  LibraryEntry e;
  e.name = name;
  e.size = static_cast<uint64_t>(st.st_size);
  // For example, tv_sec 1 and tv_nsec 999999999 give 1000 + 999 = 1999 ms; a time at or before the
  // epoch becomes 0.
  int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  e.mtime = ms > 0 ? static_cast<double>(ms) : 0.0;

  const nlohmann::json* m = nullptr;
  if (meta.is_object()) {
    auto it = meta.find(name);
    if (it != meta.end()) m = &*it;
  }
  if (m && m->is_object() && m->contains("kind") && (*m)["kind"].is_string()) {
    e.kind = (*m)["kind"].get<std::string>();
  } else {
    // Without a string "kind" in the metadata, any name containing "recording" in any case counts
    // as a recording.
    e.kind = unicode_lower(name).find("recording") != std::string::npos ? "recording" : "clip";
  }
  if (m && m->is_object() && m->contains("duration") && (*m)["duration"].is_number()) {
    double d = (*m)["duration"].get<double>();
    if (std::isfinite(d)) e.duration = d;
  }

  fs::path p = folder / entry.path().filename();
  e.path = lossy_utf8(p.native());
  // The raw file name is used here, not the lossy one, so a name that is not UTF-8 still finds its
  // thumbnail.
  fs::path t = thumb_path(folder, entry.path().filename().native());
  struct stat tst {};
  if (::stat(t.c_str(), &tst) == 0) e.thumb = lossy_utf8(t.native());
  return e;
}

std::vector<LibraryEntry> list_clips(const fs::path& folder) {
  std::vector<LibraryEntry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  LibraryMeta meta = load_library_meta(folder);
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // An iteration error ends the listing and keeps the entries read so far.
    if (ec) break;
    if (auto e = read_clip_entry(folder, meta, *it)) out.push_back(std::move(*e));
  }
  // The stable sort keeps the directory's order among clips with equal mtime.
  std::stable_sort(out.begin(), out.end(),
                   [](const LibraryEntry& a, const LibraryEntry& b) { return a.mtime > b.mtime; });
  return out;
}

}  // namespace tcm
