#pragma once
// The capture commands driven through the dispatcher, on a real X server with two monitors, a
// hermetic sound server playing a tone into the default sink, and the real ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "support/media_probe.hpp"
#include "support/recorder.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm::test {

Settings capture_test_settings();
// A file those settings made: H.264 at 1280x720 and 30 fps, with AAC stereo sound at 48 kHz.
::testing::AssertionResult has_capture_format(const MediaInfo& info);

// The pids of ffmpeg processes that are children of this process, but `except`.
std::vector<int> ffmpeg_children(int except);
// The threads and the open file descriptors of this process, counted.
size_t thread_count();
size_t open_fd_count();
// The sound pipes of this process left in the temporary folder.
std::vector<std::filesystem::path> sound_pipes();

class CaptureFixture : public ::testing::Test {
 protected:
  explicit CaptureFixture(PulseServer::Options pulse_options = {});
  ~CaptureFixture() override;

  // Runs one command and waits for its answer.
  Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object());
  // Starts a command; the answer arrives later.
  std::future<Answer> call_async(const std::string& command);
  // Events recorded so far, by name, in order.
  std::vector<std::string> event_names();
  // The capture encoders running now (the tone player is not one).
  std::vector<int> encoders() { return ffmpeg_children(tone ? tone->pid() : -1); }
  // Waits until `path` exists.
  static bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit);
  // Waits until `done` answers true; false when `limit` passed first.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // An executable shell script (`body` after its "#!/bin/sh" line) in a folder of the test's,
  // for TCM_FFMPEG.
  std::filesystem::path stand_in(const std::string& name, const std::string& body);

  XServer x;
  PulseServer pulse;
  TempHome home;
  std::optional<Child> tone;
  Runtime runtime;
  Recorder recorder;
  std::shared_ptr<AppState> state;

 private:
  std::filesystem::path scripts_;
};

}  // namespace tcm::test
