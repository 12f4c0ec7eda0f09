#pragma once
// The one shared state of the program.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/presence_types.hpp"
#include "auth/auth_config.hpp"
#include "settings/settings.hpp"
#include "util/locked.hpp"

namespace tcm {

struct BufferSession;
struct RecordingSession;
struct CaptureStart;
struct StopUnderWay;

struct CaptureSlots {
  Settings settings;
  std::unique_ptr<BufferSession> buffer;
  std::unique_ptr<RecordingSession> recording;
  std::optional<std::string> encoder_cache;
  bool recording_stop_reported = false;
  // Starts under way; the sessions they make are stored into the slots above.
  std::shared_ptr<CaptureStart> buffer_starting;
  std::shared_ptr<CaptureStart> recording_starting;
  // A buffer stop under way; a start waits for it before it touches the buffer folder.
  std::shared_ptr<StopUnderWay> buffer_stopping;
  // A record_finish under way, after it took the recording out; the exit handler waits for it.
  std::shared_ptr<CaptureStart> recording_finishing;
  // Set by the exit handler: a start that has not begun yet would outlive the program.
  bool quitting = false;

  CaptureSlots();
  explicit CaptureSlots(Settings s);
  CaptureSlots(CaptureSlots&&) noexcept;
  CaptureSlots& operator=(CaptureSlots&&) noexcept;
  ~CaptureSlots();
};

struct AppState {
  AuthConfig auth;
  Locked<CaptureSlots> capture;
  Locked<DiscordSlot> discord;
  std::filesystem::path data_dir;
  std::filesystem::path clips_dir;
  std::filesystem::path buffer_dir;
  std::filesystem::path recovery_dir;
  bool is_windows = false;
};

}  // namespace tcm
