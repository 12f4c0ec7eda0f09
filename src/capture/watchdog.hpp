#pragma once
// The background thread that warms up the encoder choice, salvages recordings an earlier run
// left unfinished, and notices captures whose ffmpeg has exited or writes nothing more.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "capture/capture_slots.hpp"
#include "capture/sessions.hpp"
#include "platform/app_handle.hpp"

namespace tcm {

// Runs until `stop` is requested.
void capture_watchdog(AppHandle app, std::shared_ptr<CaptureState> state,
                      std::stop_token stop = {});

// Remuxes every "*.mkv" of the recovery folder into the library, except files of recordings
// running in this process. Answers how many were salvaged.
size_t recover_unfinished_recordings(const AppHandle& app, CaptureState& state);

// How far a capture's output (a file, or every file of a folder) had got at the watchdog's last
// look, and since when.
struct OutputGrowth {
  std::chrono::steady_clock::time_point started{};  // of the capture looked at
  uint64_t last = 0;
  std::chrono::steady_clock::time_point since{};
  // True when the output has not changed for several seconds.
  bool stalled(const CaptureSession& session, const std::filesystem::path& output,
               std::chrono::steady_clock::time_point now);
};

struct CaptureGrowth {
  OutputGrowth buffer;     // its folder of segments
  OutputGrowth recording;  // its Matroska file
};

// What is known of a capture that stopped.
struct CaptureStopFacts {
  std::string folder_cause;  // what the system says of the folder it writes into, in words
  std::filesystem::path folder;
  std::string words;               // the tail of ffmpeg's standard error
  bool stalled = false;            // ffmpeg lived but wrote nothing more
  std::optional<int> wait_status;  // ffmpeg's, when it exited
};

// The toast for a capture that stopped on its own: "Capture failed: " and the cause in words
// first (the disk, the folder, a stall, a signal), ffmpeg's words on the lines after; only
// ffmpeg's words when nothing else is known.
std::string capture_stop_message(const CaptureStopFacts& facts);

// One look at the running captures: a dead or stalled buffer is taken out and stopped, a dead
// or stalled recording is reported once, each with a toast saying why.
void check_captures(const AppHandle& app, CaptureState& state, CaptureGrowth& growth);

// Starts the detached watchdog thread of the program, which runs until the state's
// `watchdog_stop` is asked.
void start_capture_watchdog(const AppHandle& app, std::shared_ptr<CaptureState> state);

}  // namespace tcm
