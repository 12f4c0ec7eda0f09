#include "capture/watchdog.hpp"

#include <chrono>
#include <algorithm>
#include <thread>
#include <vector>

#include "app/status.hpp"
#include "capture/capture_events.hpp"
#include "capture/live_recordings.hpp"
#include "capture/session_stop.hpp"
#include "capture/sessions.hpp"
#include "ffargs/encoder_probe.hpp"
#include "library/clip_probe.hpp"
#include "library/finish_recording.hpp"
#include "library/library_names.hpp"
#include "util/files.hpp"

namespace tcm {

namespace fs = std::filesystem;

namespace {

// The part after the last "."; a name whose only "." leads it has none.
bool has_mkv_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "mkv") == 0;
}

// Sleeps, waking early when a stop is requested; false then. (Polls: g++ 12's
// condition_variable_any with a stop token can hang in its destructor.)
bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds span) {
  auto end = std::chrono::steady_clock::now() + span;
  while (!stop.stop_requested()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(50)));
  }
  return false;
}

}  // namespace

size_t recover_unfinished_recordings(const AppHandle& app, AppState& state) {
  auto found = list_folder(state.recovery_dir);
  if (!found) return 0;

  size_t salvaged = 0;
  for (const auto& mkv : *found) {
    if (!has_mkv_extension(mkv.filename().string())) continue;
    if (recording_file_is_live(mkv)) continue;
    fs::path output = claim_output_path(state.clips_dir, "Recording (recovered)", local_time_now());
    auto done = remux_into_library(mkv, output);
    if (done && *done) {
      probe_clip_and_thumbnail(state, output, "recording");
      ++salvaged;
    }
  }
  if (salvaged > 0) {
    emit_library_changed(app);
    emit_toast(app, "Recovered " + std::to_string(salvaged) + " unfinished recording(s)", "info");
  }
  return salvaged;
}

void check_captures(const AppHandle& app, AppState& state) {
  std::vector<std::string> stopped;
  {
    auto slots = state.capture.lock();
    if (slots->buffer && !session_is_running(slots->buffer->session)) {
      // Stopped under the lock: no other path can take this buffer meanwhile.
      stop_buffer_session(std::move(slots->buffer));
      stopped.push_back("buffer");
    }
    if (slots->recording) {
      if (!slots->recording_stop_reported && !session_is_running(slots->recording->session)) {
        slots->recording_stop_reported = true;
        stopped.push_back("recording");
      }
    } else {
      slots->recording_stop_reported = false;
    }
  }
  for (const auto& what : stopped) {
    refresh_status(state);
    emit_capture_stopped(app, what);
  }
}

void capture_watchdog(AppHandle app, std::shared_ptr<AppState> state, std::stop_token stop) {
  probe_encoder(*state);
  if (stop.stop_requested()) return;
  recover_unfinished_recordings(app, *state);
  while (sleep_unless_stopped(stop, std::chrono::seconds(3))) check_captures(app, *state);
}

void start_capture_watchdog(const AppHandle& app, std::shared_ptr<AppState> state) {
  std::thread(capture_watchdog, app, std::move(state), std::stop_token{}).detach();
}

}  // namespace tcm
