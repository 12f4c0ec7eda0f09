#include "app/setup.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <future>
#include <system_error>
#include <vector>

#include "app/hotkeys.hpp"
#include "app/presence.hpp"
#include "app/status.hpp"
#include "audio/sound_pipe.hpp"
#include "capture/capture_start.hpp"
#include "capture/session_stop.hpp"
#include "capture/sessions.hpp"
#include "capture/watchdog.hpp"
#include "library/clip_probe.hpp"
#include "capture/finish_recording.hpp"
#include "library/library_names.hpp"
#include "library/migration.hpp"
#include "platform/activity.hpp"
#include "platform/paths.hpp"
#include "platform/private_dir.hpp"
#include "util/files.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"

namespace tcm {

namespace fs = std::filesystem;

namespace {

std::string data_folder_fault(int err, const fs::path& data_dir) {
  std::string words = folder_fault_words(err, lossy_utf8(data_dir.native()));
  words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
  return words + ", so settings, sign-in and recordings can't be kept.";
}

}  // namespace

Result<std::shared_ptr<AppState>> setup_app(const AppHandle& app, const AccountServer& server) {
  // Held for the life of the process.
  static std::shared_ptr<ActivityToken> activity;
  activity = begin_activity("Recording the replay buffer");

  auto data_dir = TRY(app_data_dir());
  fs::path clips_dir = TRY(documents_dir()) / "Tolvecam" / "Recordings";
  std::error_code ec;
  fs::create_directories(clips_dir, ec);
  if (ec) return os_error(ec);

  if (auto movies = movies_dir()) {
    auto moved = migrate_library(*movies / "Tolvecam", clips_dir);
    if (!moved.empty()) {
      std::printf("[migrate] moved %zu clip(s) to %s\n", moved.size(), clips_dir.c_str());
      std::fflush(stdout);
    }
  }

  Settings settings = load_settings(data_dir);
  // Settings, sign-in and recordings all live there: the user hears of it now, not at each.
  if (int err = folder_write_error(data_dir))
    emit_toast(app, data_folder_fault(err, data_dir), "error");

  auto state = std::make_shared<AppState>();
  state->auth = make_auth_config(data_dir, server);
  {
    auto slots = state->slots.lock();
    *slots = CaptureSlots(settings);
  }
  state->data_dir = data_dir;
  state->clips_dir = clips_dir;
  state->buffer_dir = private_cache_dir() / "tolvecam-buffer";
  // Segments a crashed run left behind, on disk now, and in the runtime folder where older
  // versions kept them, in RAM: nothing reads them any more.
  for (const fs::path& left : {state->buffer_dir, private_temp_dir() / "tolvecam-buffer"})
    fs::remove_all(left, ec);
  // A run that crashed left its sound pipes; older versions made them in the shared folder.
  clear_stale_sound_pipes(private_temp_dir());
  clear_stale_sound_pipes(temp_dir());
  state->recovery_dir = data_dir / "recording-in-progress";
  state->is_windows = false;

  register_hotkeys(app, settings);
  if (settings.discordPresence) {
    auto slot = state->discord.lock();
    start_discord_presence(*slot);
  }
  refresh_status(*state);

  try {
    start_capture_watchdog(app, state);
  } catch (const std::exception& e) {
    return make_error(ErrorKind::failed_outside,
                      std::string("couldn't start the capture watchdog: ") + e.what());
  }
  return state;
}

void on_exit_event(const AppHandle& app, const std::shared_ptr<AppState>& state) {
  (void)app;
  if (!state) return;
  // The watchdog would report the captures the quit is about to stop, or stop one itself.
  state->watchdog_stop.request_stop();
  // One deadline for the whole quit, whatever ffmpeg does: a capture that was still starting
  // takes its time out of its own stop's, which keeps a second of it at least.
  const StopDeadline deadline = stop_deadline_from_now();
  auto stop_by = [&] {
    return std::max(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1));
  };
  // A capture still starting is let finish, so that it is stopped or saved below as well; none
  // begins any more.
  std::vector<std::shared_ptr<CaptureStart>> under_way;
  {
    auto slots = state->slots.lock();
    slots->quitting = true;
    for (auto& s : {slots->buffer_starting, slots->recording_starting})
      if (s) under_way.push_back(s);
  }
  for (auto& s : under_way) s->answer.wait_until(deadline);
  // A finish under way is let end too: cut short, its recording would wait for the next start's
  // salvage. Its stop takes up to 8 s, then the remux copies the file.
  if (auto finishing = state->slots.lock()->recording_finishing)
    finishing->answer.wait_for(std::chrono::seconds(30));

  std::unique_ptr<BufferSession> buffer;
  std::unique_ptr<RecordingSession> recording;
  std::shared_ptr<StopUnderWay> stop_under_way;
  {
    auto slots = state->slots.lock();
    buffer = std::move(slots->buffer);
    recording = std::move(slots->recording);
    stop_under_way = slots->buffer_stopping;
  }
  // Side by side: each stop may wait its whole deadline for its ffmpeg, and the quit should
  // take one such wait, not two.
  std::future<void> buffer_stopped;
  if (buffer) {
    try {
      buffer_stopped = std::async(std::launch::async, [&buffer, until = stop_by()] {
        stop_buffer_session(std::move(buffer), until);
      });
    } catch (const std::system_error&) {
      stop_buffer_session(std::move(buffer), stop_by());
    }
  }
  if (recording) {
    if (auto output = finalize_recording(std::move(*recording), state->clips_dir,
                                         local_time_now(), stop_by()))
      probe_clip_and_thumbnail(state->clips_dir, *output, "recording");
  }
  if (buffer_stopped.valid()) buffer_stopped.wait();
  // A buffer_stop still running would be cut short, its encoder and folder left behind. It
  // began before the quit, so its own deadline comes first; a second more lets its kill and
  // reap through on a loaded machine.
  if (stop_under_way) stop_under_way->finished.wait_until(stop_by() + std::chrono::seconds(1));
  {
    auto slot = state->discord.lock();
    stop_discord_presence(*slot);
  }
}

}  // namespace tcm
