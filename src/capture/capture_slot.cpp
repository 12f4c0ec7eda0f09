/*
 * The out-of-line parts of a capture slot's bookkeeping of starts, stops and finishes, meant to
 * run under the main lock.
 */
#include "capture/capture_slot.hpp"

#include <algorithm>

namespace tcm {

std::vector<std::shared_ptr<SessionEnding>> CaptureSlotBase::endings_under_way(
    SessionEnding::Kind kind) const {
  std::vector<std::shared_ptr<SessionEnding>> out;
  for (const auto& e : endings_)
    if (e->kind == kind && !e->over()) out.push_back(e);
  return out;
}

// True only on the first call after session_changed resets the flag; every later call gives false.
bool CaptureSlotBase::report_stop_once() { return !std::exchange(stop_reported_, true); }

std::shared_ptr<CaptureStart> CaptureSlotBase::close_to_starts() {
  starts_closed_ = true;
  return starting_;
}

std::shared_ptr<SessionEnding> CaptureSlotBase::mark_ending(SessionEnding::Kind kind) {
  // Endings that are over are dropped here, so the list does not grow with every stop or finish.
  std::erase_if(endings_, [](const auto& e) { return e->over(); });
  return endings_.emplace_back(std::make_shared<SessionEnding>(kind));
}

std::shared_ptr<SessionEnding> CaptureSlotBase::stop_under_way() const {
  auto stops = endings_under_way(SessionEnding::Kind::stop);
  return stops.empty() ? nullptr : stops.back();
}

}  // namespace tcm
