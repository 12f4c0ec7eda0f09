#pragma once
// An AppHandle that records what the core asks of the shell.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/app_handle.hpp"

namespace tcm::test {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

class Recorder {
 public:
  Recorder();
  // A handle whose functions record into this recorder. The recorder must outlive it.
  AppHandle handle();

  std::vector<RecordedEvent> events();
  std::vector<RecordedEvent> events_named(const std::string& name);
  // Waits until an event of that name has been emitted `count` times in all.
  bool wait_for_event(const std::string& name, size_t count, std::chrono::milliseconds timeout);

  std::vector<std::pair<std::string, std::string>> notifications();
  std::vector<std::string> revealed();
  std::vector<std::string> opened();
  int focus_calls();
  void clear();

  // What monitors() answers.
  std::vector<MonitorInfo> monitors;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::vector<std::string> revealed_;
  std::vector<std::string> opened_;
  int focus_calls_ = 0;
};

}  // namespace tcm::test
