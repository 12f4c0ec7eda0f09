#pragma once
// The background thread that warms up the encoder choice, salvages recordings an earlier run
// left unfinished, and notices captures whose ffmpeg has exited.
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>

#include "capture/capture_slots.hpp"
#include "capture/sessions.hpp"
#include "platform/app_handle.hpp"

namespace tcm {

// Runs until `stop` is requested; the program's own thread is never stopped.
void capture_watchdog(AppHandle app, std::shared_ptr<CaptureState> state, std::stop_token stop = {});

// Remuxes every "*.mkv" of the recovery folder into the library, except files of recordings
// running in this process. Answers how many were salvaged.
size_t recover_unfinished_recordings(const AppHandle& app, CaptureState& state);

// How far the buffer's files had got at the watchdog's last look, and since when.
struct BufferGrowth {
  std::chrono::steady_clock::time_point started{};  // of the buffer looked at
  uint64_t last = 0;
  std::chrono::steady_clock::time_point since{};
  // True when the buffer's folder has not changed for several seconds.
  bool stalled(const BufferSession& buffer, std::chrono::steady_clock::time_point now);
};

// One look at the running captures: a dead or stalled buffer is taken out and stopped, a dead
// recording is reported once; one that died right after its start comes with ffmpeg's reason.
void check_captures(const AppHandle& app, CaptureState& state, BufferGrowth& growth);

// Starts the detached watchdog thread of the program.
void start_capture_watchdog(const AppHandle& app, std::shared_ptr<CaptureState> state);

}  // namespace tcm
