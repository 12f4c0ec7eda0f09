/*
 * Carries out the page's clip-library commands on the clips folder: listing, renaming, deleting
 * and revealing clips. Rename and delete check the clip name, change the file together with its
 * thumbnail and its metadata entry, then emit a library-changed event so the page reloads. Reveal
 * reports failures only through toasts and traces, and always answers null.
 */
#include "app/library_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "app/status.hpp"
#include "capture/capture_events.hpp"
#include "library/library_files.hpp"
#include "library/library_list.hpp"
#include "library/library_names.hpp"
#include "library/thumbs_folder.hpp"
#include "util/files.hpp"
#include "util/os_error.hpp"
#include "util/trace.hpp"

namespace tcm {

namespace fs = std::filesystem;

namespace {

// lstat does not follow links, so even a dangling symlink under the name counts as taken.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

Answer library_list(AppState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& e : list_clips(state.clips_dir)) out.push_back(library_entry_to_json(e));
  return out;
}

Answer library_rename(AppState& state, const AppHandle& app, const std::string& name,
                      const std::string& new_base) {
  if (auto valid = validate_clip_name(name); !valid) return error_answer(valid.error());
  std::string base = clean_new_base(new_base);
  // An empty base or one starting with '.' is refused. For example, base "" would have produced
  // the bare name ".mp4".
  if (base.empty() || base[0] == '.') return error_answer("name is empty");
  // The extension is always added, e.g. "trip" becomes "trip.mp4".
  std::string new_name = base + ".mp4";

  // Renaming to the same name touches no file, but still emits the change and answers that name.
  if (new_name != name) {
    const fs::path& dir = state.clips_dir;
    const char* exists = "a clip with that name already exists";
    if (exists_no_follow(dir / new_name)) return error_answer(exists);
    // Something that appears under the new name after the check is never replaced.
    if (int err = rename_no_replace(dir / name, dir / new_name))
      return error_answer(err == EEXIST ? exists : os_error_text(err));
    move_thumbnail(dir, name, dir, new_name);
    // Returns false when the old name has no metadata entry; otherwise it moves the entry's value
    // under the new key and returns true.
    update_library_meta(dir, [&](LibraryMeta& meta) {
      auto it = meta.find(name);
      if (it == meta.end()) return false;
      nlohmann::json value = *it;
      meta.erase(it);
      meta[new_name] = std::move(value);
      return true;
    });
  }
  emit_library_changed(app);
  return nlohmann::ordered_json{{"name", new_name}};
}

Answer library_delete(AppState& state, const AppHandle& app, const std::string& name) {
  if (auto valid = validate_clip_name(name); !valid) return error_answer(valid.error());
  ::unlink((state.clips_dir / name).c_str());
  remove_thumbnail(state.clips_dir, name);
  update_library_meta(state.clips_dir, [&](LibraryMeta& meta) { return meta.erase(name) > 0; });
  emit_library_changed(app);
  // Deleting changes the clip count, so the status is refreshed after the library event.
  refresh_status(state);
  return nlohmann::ordered_json::object();
}

Answer library_reveal(AppState& state, const AppHandle& app,
                      const std::optional<std::string>& name) {
  try {
    // With no file manager and no folder handler the click would do nothing at all.
    if (name && is_single_component(*name)) {
      // Without a reveal facility nothing happens, and the code does not fall back to opening the
      // folder.
      if (!app.reveal) return nlohmann::ordered_json(nullptr);
      if (auto why = app.reveal((state.clips_dir / *name).string()))
        emit_toast(app, "Couldn't show the clip in a file manager: " + *why, "error");
    } else if (app.open) {
      if (auto why = app.open(state.clips_dir.string()))
        emit_toast(app, "Couldn't open the clips folder: " + *why, "error");
    }
  } catch (...) {
    trace_caught("showing the clips in the file manager");
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace tcm
