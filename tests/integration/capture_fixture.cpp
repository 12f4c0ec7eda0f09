/*
 * Helpers and a fixture for the capture integration tests. The fixture builds its servers, home
 * and recorder first, then starts a tone and builds the shared app state from the test settings.
 * Each command goes through the dispatcher with that same state, recorder handle and runtime. The
 * destructor stops every capture before the members are torn down. The free functions give
 * snapshots of threads, descriptors, sound pipes and ffmpeg children, so tests can check that
 * nothing leaked.
 */
#include "capture_fixture.hpp"

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "platform/private_dir.hpp"
#include "support/command_rig.hpp"
#include "support/processes.hpp"

namespace tcm::test {

namespace fs = std::filesystem;

Settings capture_test_settings() {
  return Settings{.clipSeconds = 15,
                  .sourceId = "screen:1",
                  .resolution = "720p",
                  .fps = 30,
                  .systemAudio = true,
                  .micAudio = false};
}

::testing::AssertionResult has_capture_format(const MediaInfo& info) {
  // Every mismatch is gathered before answering, so one failure names all the differing fields,
  // not just the first.
  std::string wrong;
  auto differs = [&](const char* what, const auto& got) {
    wrong += std::string(" ") + what + " " + ::testing::PrintToString(got);
  };
  if (info.video_codec != "h264") differs("video codec", info.video_codec);
  if (info.width != 1280 || info.height != 720)
    differs("size", std::to_string(info.width) + "x" + std::to_string(info.height));
  // A frame rate of 29.97 passes and 29.4 fails; the tolerance is 0.5 either side of 30.
  if (std::abs(info.fps - 30.0) > 0.5) differs("frame rate", info.fps);
  if (info.audio_codec != "aac") differs("audio codec", info.audio_codec);
  if (info.sample_rate != 48000) differs("sample rate", info.sample_rate);
  if (info.channels != 2) differs("channels", info.channels);
  if (wrong.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not the capture's format:" << wrong;
}

CaptureFixture::CaptureFixture(PulseServer::Options pulse_options) : pulse(pulse_options) {
  // As the program does: a write into an ffmpeg that died is an error, not the end.
  ::signal(SIGPIPE, SIG_IGN);
  // Kept in `tone` so that encoders() can leave its pid out.
  tone.emplace(pulse.play_tone("tsink", 1000, 600));
  state = home_state(home, capture_test_settings());
}

CaptureFixture::~CaptureFixture() {
  // Nothing may outlive the servers and the recorder.
  stop_captures(*state);
  // The folder exists only if stand_in was called.
  if (!scripts_.empty()) fs::remove_all(scripts_);
}

std::future<Answer> CaptureFixture::call_async(const std::string& command) {
  return dispatch(DispatchContext{state, recorder.handle(), &runtime}, command);
}

Answer CaptureFixture::call(const std::string& command, nlohmann::json args) {
  return dispatch_and_wait(DispatchContext{state, recorder.handle(), &runtime}, command,
                           std::move(args));
}

std::vector<std::string> CaptureFixture::event_names() {
  std::vector<std::string> names;
  for (const auto& e : recorder.events()) names.push_back(e.name);
  return names;
}

bool CaptureFixture::wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  return eventually([&] { return fs::exists(path); }, limit);
}

bool CaptureFixture::eventually(const std::function<bool()>& done,
                                std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // `done` is always asked at least once, even when `limit` is zero; polling every 20 ms makes
    // about 1500 looks in 30 s.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

fs::path CaptureFixture::stand_in(const std::string& name, const std::string& body) {
  if (scripts_.empty()) scripts_ = make_temp_dir("tcm-stand-in");
  fs::path script = scripts_ / name;
  write_file(script, "#!/bin/sh\n" + body + "\n");
  // Sets owner read, write and execute and clears all group and other bits.
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

size_t open_fd_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::vector<fs::path> sound_pipes() {
  std::vector<fs::path> out;
  std::string mine = "tolvecam-sound-" + std::to_string(::getpid()) + "-";
  std::error_code ec;
  // The error_code overload makes a missing temp folder give an empty list instead of throwing.
  for (const auto& e : fs::directory_iterator(private_temp_dir(), ec))
    if (e.path().filename().string().rfind(mine, 0) == 0) out.push_back(e.path());
  return out;
}

std::vector<int> ffmpeg_children(int except) {
  std::vector<int> pids;
  // With no tone, `except` is -1, which matches no pid.
  for (int pid : child_processes(::getpid(), "ffmpeg"))
    if (pid != except) pids.push_back(pid);
  return pids;
}

}  // namespace tcm::test
