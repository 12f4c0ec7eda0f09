#pragma once
// capture/: the command bodies (replay_buffer, clip_save, recording) work on CaptureState;
// start_into_slot fills a slot one start at a time, session_start and session_stop bring up and
// end a CaptureSession (screen part and ffmpeg), and the watchdog thread looks after them.
//
// The part of the program's state that capture works on: the slots behind the main lock and the
// folders. The application's state extends it and hears of every change through status_changed.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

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
