#include "app/setup.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <system_error>
#include <vector>

#include "app/hotkeys.hpp"
#include "app/presence.hpp"
#include "app/status.hpp"
#include "audio/sound_pipe.hpp"
#include "capture/capture_start.hpp"
#include "capture/finish_recording.hpp"
#include "capture/session_stop.hpp"
#include "capture/sessions.hpp"
#include "capture/watchdog.hpp"
#include "library/clip_probe.hpp"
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

namespace {

// What the quit does with a session it takes: a buffer is stopped, its folder removed; a
// recording is stopped and saved into the library.
void end_at_quit(BufferSession&& buffer, const AppState&, StopDeadline until) {
  stop_buffer_session(std::move(buffer), until);
}

void end_at_quit(RecordingSession&& recording, const AppState& state, StopDeadline until) {
  if (auto output =
          finalize_recording(std::move(recording), state.clips_dir, local_time_now(), until))
    probe_clip_and_thumbnail(state.clips_dir, *output, "recording");
}

}  // namespace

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
  // A capture still starting is let finish until the deadline, so that it is stopped or saved
  // below as well; none begins any more. One that ends later stops its own session.
  std::vector<std::shared_ptr<CaptureStart>> under_way;
  std::vector<std::shared_ptr<SessionEnding>> finishing;
  {
    auto slots = state->slots.lock();
    slots->for_each_slot([&](CaptureSlotBase& slot) {
      if (auto s = slot.close_to_starts()) under_way.push_back(s);
    });
  }
  for (auto& s : under_way) s->answer.wait_until(deadline);
  // A finish under way is let end too: cut short, its recording would wait for the next start's
  // salvage. Its stop takes up to 8 s, then the remux copies the file.
  {
    auto slots = state->slots.lock();
    slots->for_each_slot([&](CaptureSlotBase& slot) {
      auto f = slot.endings_under_way(SessionEnding::Kind::finish);
      finishing.insert(finishing.end(), f.begin(), f.end());
    });
  }
  const auto finish_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (auto& f : finishing) f->wait_until(finish_by);

  // Side by side: each stop may wait its whole deadline for its ffmpeg, and the quit should
  // take one such wait, not two.
  std::vector<std::function<void(StopDeadline)>> ends;
  std::vector<std::shared_ptr<SessionEnding>> stopping;
  {
    auto slots = state->slots.lock();
    slots->for_each_slot([&](auto& slot) {
      auto stops = slot.endings_under_way(SessionEnding::Kind::stop);
      stopping.insert(stopping.end(), stops.begin(), stops.end());
      if (auto taken = slot.take_for_quit())
        ends.push_back([&state, s = std::shared_ptr(std::move(taken))](StopDeadline until) {
          end_at_quit(std::move(*s), *state, until);
        });
    });
  }
  std::vector<std::future<void>> ended;
  for (auto& end : ends) {
    try {
      ended.push_back(std::async(std::launch::async, end, stop_by()));
    } catch (const std::system_error&) {
      end(stop_by());
    }
  }
  for (auto& e : ended) e.wait();
  // A buffer_stop still running would be cut short, its encoder and folder left behind. It
  // began before the quit, so its own deadline comes first; a second more lets its kill and
  // reap through on a loaded machine.
  for (auto& s : stopping) s->wait_until(stop_by() + std::chrono::seconds(1));
  {
    auto slot = state->discord.lock();
    stop_discord_presence(*slot);
  }
}

}  // namespace tcm
