#include "support/recorder.hpp"

namespace tcm::test {

Recorder::Recorder() = default;

AppHandle Recorder::handle() {
  AppHandle h;
  h.emit = [this](const std::string& name, const nlohmann::json& payload) {
    {
      std::lock_guard lk(m_);
      events_.push_back({name, payload});
    }
    cv_.notify_all();
  };
  h.notify = [this](const std::string& title, const std::string& body) {
    std::lock_guard lk(m_);
    notifications_.emplace_back(title, body);
  };
  h.reveal = [this](const std::string& p) -> std::optional<std::string> {
    std::lock_guard lk(m_);
    revealed_.push_back(p);
    return std::nullopt;
  };
  h.open = [this](const std::string& p) -> std::optional<std::string> {
    std::lock_guard lk(m_);
    opened_.push_back(p);
    return std::nullopt;
  };
  h.monitors = [this] {
    std::lock_guard lk(m_);
    return monitors;
  };
  h.focus_main_window = [this] {
    std::lock_guard lk(m_);
    ++focus_calls_;
  };
  return h;
}

std::vector<RecordedEvent> Recorder::events() {
  std::lock_guard lk(m_);
  return events_;
}

std::vector<RecordedEvent> Recorder::events_named(const std::string& name) {
  std::lock_guard lk(m_);
  std::vector<RecordedEvent> out;
  for (auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

bool Recorder::wait_for_event(const std::string& name, size_t count,
                              std::chrono::milliseconds timeout) {
  std::unique_lock lk(m_);
  return cv_.wait_for(lk, timeout, [&] {
    size_t n = 0;
    for (auto& e : events_)
      if (e.name == name) ++n;
    return n >= count;
  });
}

std::vector<std::pair<std::string, std::string>> Recorder::notifications() {
  std::lock_guard lk(m_);
  return notifications_;
}
std::vector<std::string> Recorder::revealed() {
  std::lock_guard lk(m_);
  return revealed_;
}
std::vector<std::string> Recorder::opened() {
  std::lock_guard lk(m_);
  return opened_;
}
int Recorder::focus_calls() {
  std::lock_guard lk(m_);
  return focus_calls_;
}
void Recorder::clear() {
  std::lock_guard lk(m_);
  events_.clear();
  notifications_.clear();
  revealed_.clear();
  opened_.clear();
  focus_calls_ = 0;
}

}  // namespace tcm::test
