#include "capture_fixture.hpp"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "capture/sessions.hpp"
#include "capture/session_stop.hpp"
#include "platform/private_dir.hpp"
#include "support/processes.hpp"

namespace tcm::test {

namespace fs = std::filesystem;

Settings capture_test_settings() {
  Settings s;
  s.clipSeconds = 15;
  s.resolution = "720p";
  s.fps = 30;
  s.systemAudio = true;
  s.micAudio = false;
  s.sourceId = "screen:1";
  return s;
}

CaptureFixture::CaptureFixture(PulseServer::Options pulse_options) : pulse(pulse_options) {
  // As the program does: a write into an ffmpeg that died is an error, not the end.
  ::signal(SIGPIPE, SIG_IGN);
  tone.emplace(pulse.play_tone("tsink", 1000, 600));
  state = std::make_shared<AppState>();
  state->data_dir = home.data_dir();
  state->clips_dir = home.clips_dir();
  fs::create_directories(state->clips_dir);
  state->buffer_dir = home.buffer_dir();
  state->recovery_dir = state->data_dir / "recording-in-progress";
  *state->slots.lock() = CaptureSlots(capture_test_settings());
}

CaptureFixture::~CaptureFixture() {
  // Nothing may outlive the servers and the recorder.
  std::unique_ptr<BufferSession> buffer;
  std::unique_ptr<RecordingSession> recording;
  {
    auto slots = state->slots.lock();
    buffer = slots->buffer.take();
    recording = slots->recording.take();
  }
  stop_buffer_session(std::move(buffer));
  if (recording) stop_capture_session(std::move(recording->session));
  if (!scripts_.empty()) fs::remove_all(scripts_);
}

std::future<Answer> CaptureFixture::call_async(const std::string& command) {
  auto p = std::make_shared<std::promise<Answer>>();
  auto f = p->get_future();
  Invocation inv{command, nlohmann::json::object(), [p](Answer a) { p->set_value(std::move(a)); }};
  bool routed = invoke_handler(DispatchContext{state, recorder.handle(), &runtime}, std::move(inv));
  EXPECT_TRUE(routed) << command;
  return f;
}

Answer CaptureFixture::call(const std::string& command, nlohmann::json args) {
  std::promise<Answer> p;
  auto f = p.get_future();
  Invocation inv{command, std::move(args), [&p](Answer a) { p.set_value(std::move(a)); }};
  bool routed = invoke_handler(DispatchContext{state, recorder.handle(), &runtime}, std::move(inv));
  EXPECT_TRUE(routed) << command;
  return f.get();
}

std::vector<std::string> CaptureFixture::event_names() {
  std::vector<std::string> names;
  for (const auto& e : recorder.events()) names.push_back(e.name);
  return names;
}

bool CaptureFixture::wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  return eventually([&] { return fs::exists(path); }, limit);
}

bool CaptureFixture::eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

fs::path CaptureFixture::stand_in(const std::string& name, const std::string& body) {
  if (scripts_.empty()) scripts_ = make_temp_dir("tcm-stand-in");
  fs::path script = scripts_ / name;
  write_file(script, "#!/bin/sh\n" + body + "\n");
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
  for (const auto& e : fs::directory_iterator(private_temp_dir(), ec))
    if (e.path().filename().string().rfind(mine, 0) == 0) out.push_back(e.path());
  return out;
}

std::vector<int> ffmpeg_children(int except) {
  std::vector<int> pids;
  for (int pid : child_processes(::getpid(), "ffmpeg"))
    if (pid != except) pids.push_back(pid);
  return pids;
}

}  // namespace tcm::test
