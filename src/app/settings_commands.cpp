/*
 * Settings commands: the record is always copied out under the slots lock and worked on unlocked,
 * so file writes, hotkey registration and presence changes never happen while the lock is held.
 * Setting a value goes through three steps in order: merge the patch into the JSON of the current
 * record, write the file, then swap the record in memory and apply what changed to hotkeys and
 * presence.
 */
#include "app/settings_commands.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "app/hotkeys.hpp"
#include "app/presence.hpp"
#include "app/status.hpp"
#include "util/files.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"

namespace tcm {

namespace {

// mkdir -p with mode 0777 before the umask; the OS error text on failure.
Status create_dir_all(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return os_error(ec);
  return ok_status();
}

}  // namespace

Answer settings_get(AppState& state) {
  Settings copy;
  {
    auto slots = state.slots.lock();
    copy = slots->settings;
  }
  return settings_to_ordered_json(copy);
}

Answer settings_set(AppState& state, const AppHandle& app, const nlohmann::json& patch) {
  Settings old;
  {
    auto slots = state.slots.lock();
    old = slots->settings;
  }
  // Round-tripping through JSON lets each patch key replace a top-level field. A patch that is not
  // an object leaves the record as it was.
  nlohmann::json merged = nlohmann::json::parse(settings_to_json(old));
  if (patch.is_object())
    for (auto it = patch.begin(); it != patch.end(); ++it) merged[it.key()] = it.value();
  Settings next = settings_from_json(merged);

  Status written = create_dir_all(state.data_dir);
  if (written)
    written = write_file_atomic(state.data_dir / "settings.json", settings_file_text(next));
  // The record in memory is replaced only after the write succeeds, so a failure leaves file and
  // memory agreeing on the old settings. An OS error is reworded to name the data folder.
  if (!written) {
    Error told = written.failure();
    if (told.os_errno)
      told.message = folder_fault_words(told.os_errno, lossy_utf8(state.data_dir.native()));
    return told;
  }

  {
    auto slots = state.slots.lock();
    slots->settings = next;
  }
  // While paused the new keys are taken when the pause ends.
  if ((next.clipHotkey != old.clipHotkey || next.recordHotkey != old.recordHotkey) &&
      !state.hotkeys_paused)
    register_hotkeys(app, next);
  if (next.discordPresence != old.discordPresence) {
    if (next.discordPresence) {
      {
        auto slot = state.discord.lock();
        start_discord_presence(*slot);
      }
      // Called after the discord lock is released, because refresh_status takes both locks itself.
      refresh_status(state);
    } else {
      auto slot = state.discord.lock();
      stop_discord_presence(*slot);
    }
  }
  return settings_to_ordered_json(next);
}

Answer hotkeys_pause(AppState& state, const AppHandle& app, bool paused) {
  // exchange answers the previous value, so a repeated pause or resume does nothing instead of
  // releasing or registering the keys twice.
  if (state.hotkeys_paused.exchange(paused) == paused) return nlohmann::ordered_json(nullptr);
  if (paused) {
    release_hotkeys(app);
  } else {
    Settings now;
    {
      auto slots = state.slots.lock();
      now = slots->settings;
    }
    // Registers the keys in force now, including any changed during the pause that settings_set
    // did not register.
    register_hotkeys(app, now);
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace tcm
