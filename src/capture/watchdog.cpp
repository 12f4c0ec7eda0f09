#include "capture/watchdog.hpp"

#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "capture/buffer_stopping.hpp"
#include "capture/capture_events.hpp"
#include "capture/encoder_probe.hpp"
#include "capture/finish_recording.hpp"
#include "capture/live_recordings.hpp"
#include "capture/session_start.hpp"
#include "capture/session_stop.hpp"
#include "capture/sessions.hpp"
#include "library/clip_probe.hpp"
#include "library/library_names.hpp"
#include "library/output_publish.hpp"
#include "platform/app_handle.hpp"
#include "platform/disk_space.hpp"
#include "process/ffmpeg_process.hpp"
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
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(50)));
  }
  return false;
}

// Output that has not changed this long records nothing, whatever its ffmpeg does.
constexpr auto kStallLimit = std::chrono::seconds(10);
// Less than this left, and a writer has surely found the disk full.
constexpr uint64_t kFullDisk = 1024 * 1024;

// The tail of an ffmpeg's standard error. Once it has ended its reader may still be appending
// the last words, up to the end of the pipe, which is waited for (briefly).
std::string last_words(const SharedText& text, bool ended) {
  if (!text) return "";
  if (ended) text->wait_finished(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  return stderr_tail(text->text());
}

// What the system says keeps a writer out of `folder`, in words; empty when nothing does.
// Read before the stop, which removes the buffer's files.
std::string folder_cause(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec) && !ec) return folder.string() + " was removed";
  auto space = disk_space(folder);
  if (!space) return "";
  if (space->read_only) return folder.string() + " is on a read-only file system";
  if (space->free_bytes < kFullDisk) return "the disk that holds " + folder.string() + " is full";
  return "";
}

// The same from ffmpeg's words, when the disk had room again by the time of the look.
std::string cause_in_words(const std::string& words, const fs::path& folder) {
  struct Known {
    int err;
    const char* cause;
  };
  static const Known known[] = {{ENOSPC, "the disk that holds {} is full"},
                                {EDQUOT, "the disk quota for {} is used up"},
                                {EROFS, "{} is on a read-only file system"}};
  for (const auto& k : known) {
    if (words.find(std::strerror(k.err)) == std::string::npos) continue;
    std::string cause = k.cause;
    return cause.replace(cause.find("{}"), 2, folder.string());
  }
  return "";
}

std::string signal_cause(const std::optional<int>& wait_status) {
  if (!wait_status || *wait_status == -1 || !WIFSIGNALED(*wait_status)) return "";
  int sig = WTERMSIG(*wait_status);
  const char* name = ::strsignal(sig);
  return "the encoder was ended by signal " + std::to_string(sig) +
         (name ? std::string(" (") + name + ")" : std::string());
}

uint64_t file_signature(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size) * 1000003u +
         static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
         static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

// Changes whenever ffmpeg writes: the size and change time of the file, or the sum of those of
// every file of the folder.
uint64_t output_signature(const fs::path& output) {
  std::error_code ec;
  if (!fs::is_directory(output, ec)) return file_signature(output);
  uint64_t sum = 0;
  for (fs::directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec))
    sum += file_signature(it->path());
  return sum;
}

}  // namespace

std::string capture_stop_message(const CaptureStopFacts& facts) {
  std::string cause = facts.folder_cause;
  if (cause.empty()) cause = cause_in_words(facts.words, facts.folder);
  if (cause.empty() && facts.stalled)
    cause = "the encoder wrote nothing for " + std::to_string(kStallLimit.count()) + " s";
  if (cause.empty() && facts.words.empty()) cause = signal_cause(facts.wait_status);
  if (cause.empty()) return start_failure_message(facts.words);
  std::string message = "Capture failed: " + cause + ".";
  if (!facts.words.empty()) message += "\n" + facts.words;
  return message;
}

bool OutputGrowth::stalled(const CaptureSession& session, const fs::path& output,
                           std::chrono::steady_clock::time_point now) {
  uint64_t signature = output_signature(output);
  if (session.started != started || signature != last) {
    started = session.started;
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
    auto done = remux_into_library(mkv, state.clips_dir, "Recording (recovered)", local_time_now());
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

void check_captures(const AppHandle& app, CaptureState& state, CaptureGrowth& growth) {
  struct Stopped {
    std::string what;
    CaptureStopFacts facts;
    SharedText words;        // ffmpeg's, read once its reader is done with them
    bool ended;              // its ffmpeg exited: the reader comes to the end of the pipe
    std::string screen_end;  // why the screen's stream stopped, when it did
  };
  std::vector<Stopped> stopped;
  std::optional<TakenBuffer> dead_buffer;
  const auto now = std::chrono::steady_clock::now();
  auto facts_of = [](CaptureSession& session, const fs::path& folder, bool stalled) {
    return CaptureStopFacts{folder_cause(folder), folder, "", stalled, session.child.wait_status};
  };
  {
    auto slots = state.slots.lock();
    if (slots->buffer) {
      BufferSession& buffer = *slots->buffer;
      bool running = session_is_running(buffer.session);
      bool stalled = running && growth.buffer.stalled(buffer.session, buffer.folder, now);
      if (!running || stalled) {
        stopped.push_back({"buffer", facts_of(buffer.session, buffer.folder.parent_path(), stalled),
                           buffer.session.stderr_text, !running, screen_end_of(buffer.session)});
        // Stopped after the lock is released: its ffmpeg may need the whole stop deadline.
        dead_buffer.emplace(slots->buffer);
      }
    }
    if (slots->recording) {
      RecordingSession& recording = *slots->recording;
      bool running = session_is_running(recording.session);
      bool stalled =
          running && growth.recording.stalled(recording.session, recording.mkv_path, now);
      // Reported once; it stays in its slot until the page finishes it with what it holds.
      if ((!running || stalled) && slots->recording.report_stop_once()) {
        stopped.push_back(
            {"recording", facts_of(recording.session, recording.mkv_path.parent_path(), stalled),
             recording.session.stderr_text, !running, screen_end_of(recording.session)});
      }
    }
  }
  if (dead_buffer) dead_buffer->stop();
  for (auto& s : stopped) {
    state.status_changed();
    if (!s.screen_end.empty()) {
      emit_toast(app, screen_ended_message(s.screen_end), "error");
    } else {
      s.facts.words = last_words(s.words, s.ended);
      emit_toast(app, capture_stop_message(s.facts), "error");
    }
    emit_capture_stopped(app, s.what);
  }
}

void capture_watchdog(AppHandle app, std::shared_ptr<CaptureState> state, std::stop_token stop) {
  probe_encoder(*state);
  if (stop.stop_requested()) return;
  // Outputs a crashed run was writing when it ended are never finished: they go.
  clear_stale_outputs(state->clips_dir);
  recover_unfinished_recordings(app, *state);
  CaptureGrowth growth;
  while (sleep_unless_stopped(stop, std::chrono::seconds(3))) check_captures(app, *state, growth);
}

void start_capture_watchdog(const AppHandle& app, std::shared_ptr<CaptureState> state) {
  std::stop_token stop = state->watchdog_stop.get_token();
  std::thread(capture_watchdog, app, std::move(state), std::move(stop)).detach();
}

}  // namespace tcm
