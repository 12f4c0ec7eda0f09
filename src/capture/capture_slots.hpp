#pragma once
// capture/: the command bodies (replay_buffer, clip_save, recording) work on CaptureState;
// each kind of capture has one CaptureSlot (capture/capture_slot.hpp), which fills it one start
// at a time and marks the stops and finishes of what is taken out of it, under the main lock
// below; session_start and session_stop bring up and end a CaptureSession (screen part and
// ffmpeg), and the watchdog thread looks after them.
//
// The part of the program's state that capture works on: the slots behind the main lock and the
// folders. The application's state extends it and hears of every change through status_changed.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "capture/capture_slot.hpp"
#include "settings/settings.hpp"
#include "util/locked.hpp"

namespace tcm {

struct BufferSession;
struct RecordingSession;

struct CaptureSlots {
  Settings settings;
  CaptureSlot<BufferSession> buffer;
  CaptureSlot<RecordingSession> recording;
  std::optional<std::string> encoder_cache;

  CaptureSlots();
  explicit CaptureSlots(Settings s);
  CaptureSlots(CaptureSlots&&) noexcept;
  CaptureSlots& operator=(CaptureSlots&&) noexcept;
  ~CaptureSlots();

  // Each slot in turn, for what is done to all alike (the quit).
  template <typename F>
  void for_each_slot(F&& f) {
    f(buffer);
    f(recording);
  }
};

struct CaptureState {
  // The main lock: settings, sessions and the encoder choice. Taken before the Discord lock.
  Locked<CaptureSlots> slots;
  std::filesystem::path clips_dir;
  std::filesystem::path buffer_dir;
  std::filesystem::path recovery_dir;
  // Ends the program's watchdog; the quit asks it first, before it takes the sessions.
  std::stop_source watchdog_stop;

  CaptureState() = default;
  CaptureState(const CaptureState&) = delete;
  CaptureState& operator=(const CaptureState&) = delete;
  virtual ~CaptureState() = default;

  // The sessions or the clips changed. Called holding neither lock.
  virtual void status_changed() {}
};

}  // namespace tcm
