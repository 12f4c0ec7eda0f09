#pragma once
// app/: AppState extends CaptureState with the account and Discord. run wires the shell to the
// dispatcher, which routes each page command through command_table to its body; setup builds
// the state, status feeds presence, on_exit_event stops what still runs.
//
// The one shared state of the program: capture's part, the account and the Discord status.
#include <atomic>
#include <filesystem>

#include "app/presence_types.hpp"
#include "auth/auth_config.hpp"
#include "capture/capture_slots.hpp"
#include "util/locked.hpp"

namespace tcm {

struct AppState : CaptureState {
  AuthConfig auth;
  Locked<DiscordSlot> discord;
  std::filesystem::path data_dir;
  bool is_windows = false;
  // A hotkey field of the page waits for keys: the hotkeys are let go so the keys reach it.
  std::atomic<bool> hotkeys_paused = false;

  // Recounts the status for presence (refresh_status).
  void status_changed() override;
};

}  // namespace tcm
