#include "capture/watchdog.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/app_handle.hpp"
#include "capture/buffer_stopping.hpp"
#include "capture/capture_events.hpp"
#include "process/ffmpeg_process.hpp"
#include "capture/live_recordings.hpp"
#include "capture/session_start.hpp"
#include "capture/session_stop.hpp"
#include "capture/sessions.hpp"
#include "capture/encoder_probe.hpp"
#include "library/clip_probe.hpp"
#include "capture/finish_recording.hpp"
#include "library/library_names.hpp"
#include "library/output_publish.hpp"
#include "screen/screen_messages.hpp"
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

// An ffmpeg that died this soon after its start failed to start (typically on its output
// side, which it opens only once both inputs flow): the user is told its reason.
constexpr auto kFailedStartWindow = std::chrono::seconds(10);
// A buffer whose files have not changed this long records nothing, whatever its ffmpeg does.
constexpr auto kStallLimit = std::chrono::seconds(10);

SharedText failed_start_text(CaptureSession& session, std::chrono::steady_clock::time_point now) {
  if (!session.child.has_ended() || now - session.started > kFailedStartWindow) return nullptr;
  return session.stderr_text;
}

// The tail of an ended ffmpeg's standard error. Its reader may still be appending the last
// words; it lets go of the text at the end of the pipe, which is waited for (briefly).
std::string last_words(const SharedText& text, long kept_by_session) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (text.use_count() > kept_by_session + 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return stderr_tail(*text->lock());
}

// Changes whenever ffmpeg writes into the folder: the files' total size and newest change time.
uint64_t folder_signature(const fs::path& folder) {
  uint64_t sum = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st;
    if (::stat(it->path().c_str(), &st) != 0) continue;
    sum += static_cast<uint64_t>(st.st_size) * 1000003u +
           static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
           static_cast<uint64_t>(st.st_mtim.tv_nsec);
  }
  return sum;
}

}  // namespace

bool BufferGrowth::stalled(const BufferSession& buffer, std::chrono::steady_clock::time_point now) {
  uint64_t signature = folder_signature(buffer.folder);
  if (buffer.session.started != started || signature != last) {
    started = buffer.session.started;
    last = signature;
    since = now;
    return false;
  }
  return now - since >= kStallLimit;
}

size_t recover_unfinished_recordings(const AppHandle& app, CaptureState& state) {
  auto found = list_folder(state.recovery_dir);
  if (!found) return 0;

  size_t salvaged = 0;
  for (const auto& mkv : *found) {
    if (!has_mkv_extension(mkv.filename().string())) continue;
    // Held by a live recording, of this process or another.
    auto lock = lock_unfinished_recording(mkv);
    if (!lock) continue;
    auto done =
        remux_into_library(mkv, state.clips_dir, "Recording (recovered)", local_time_now());
    if (done && *done) {
      probe_clip_and_thumbnail(state.clips_dir, **done, "recording");
      ++salvaged;
    }
  }
  if (salvaged > 0) {
    emit_library_changed(app);
    emit_toast(app, "Recovered " + std::to_string(salvaged) + " unfinished recording(s)", "info");
  }
  return salvaged;
}

void check_captures(const AppHandle& app, CaptureState& state, BufferGrowth& growth) {
  struct Stopped {
    std::string what;
    std::string screen_end;   // why the screen's stream stopped, when it did
    SharedText failed_start;  // ffmpeg's words when it died right after the start
    long kept_by_session;     // references to them that stay once the reader is done
  };
  std::vector<Stopped> stopped;
  std::optional<TakenBuffer> dead_buffer;
  const auto now = std::chrono::steady_clock::now();
  {
    auto slots = state.slots.lock();
    if (slots->buffer) {
      CaptureSession& session = slots->buffer->session;
      bool running = session_is_running(session);
      if (!running || growth.stalled(*slots->buffer, now)) {
        stopped.push_back({"buffer", screen_end_of(session), failed_start_text(session, now), 0});
        // Stopped after the lock is released: its ffmpeg may need the whole stop deadline.
        dead_buffer.emplace(*slots);
      }
    }
    if (slots->recording) {
      CaptureSession& session = slots->recording->session;
      if (!slots->recording_stop_reported && !session_is_running(session)) {
        slots->recording_stop_reported = true;
        stopped.push_back({"recording", screen_end_of(session), failed_start_text(session, now), 1});
      }
    } else {
      slots->recording_stop_reported = false;
    }
  }
  if (dead_buffer) dead_buffer->stop();
  for (const auto& s : stopped) {
    state.status_changed();
    if (!s.screen_end.empty())
      emit_toast(app, screen_ended_message(s.screen_end), "error");
    else if (s.failed_start)
      emit_toast(app, start_failure_message(last_words(s.failed_start, s.kept_by_session)),
                 "error");
    emit_capture_stopped(app, s.what);
  }
}

void capture_watchdog(AppHandle app, std::shared_ptr<CaptureState> state, std::stop_token stop) {
  probe_encoder(*state);
  if (stop.stop_requested()) return;
  // Outputs a crashed run was writing when it ended are never finished: they go.
  clear_stale_outputs(state->clips_dir);
  recover_unfinished_recordings(app, *state);
  BufferGrowth growth;
  while (sleep_unless_stopped(stop, std::chrono::seconds(3))) check_captures(app, *state, growth);
}

void start_capture_watchdog(const AppHandle& app, std::shared_ptr<CaptureState> state) {
  std::thread(capture_watchdog, app, std::move(state), std::stop_token{}).detach();
}

}  // namespace tcm
