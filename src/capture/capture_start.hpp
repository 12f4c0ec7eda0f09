#pragma once
// A capture start under way. A second start of the same kind waits for it and answers as it
// does, so two captures never run into one slot.
#include <chrono>
#include <future>
#include <memory>

#include "capture/capture_slots.hpp"
#include "platform/app_handle.hpp"
#include "util/answer.hpp"
#include "capture/session_start.hpp"

namespace tcm {

struct CaptureStart {
  std::promise<Answer> done;
  std::shared_future<Answer> answer = done.get_future().share();
};

// A stop under way of the session of one slot; a start into that slot waits for it.
struct StopUnderWay {
  std::promise<void> done;
  std::shared_future<void> finished = done.get_future().share();
  bool over() const {
    return finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
};

// The "start under way" mark of one slot, ended on every way out of the start: a start that
// throws must not leave later starts and stops of its kind waiting for ever.
class StartMark {
 public:
  StartMark(CaptureState& state, std::shared_ptr<CaptureStart> CaptureSlots::*starting,
            std::shared_ptr<CaptureStart> mine)
      : state_(state), starting_(starting), mine_(std::move(mine)) {}
  StartMark(const StartMark&) = delete;
  StartMark& operator=(const StartMark&) = delete;
  ~StartMark();
  // Clears the mark in one lock section with `then` (which may store the session), then hands
  // the answer to the starts that wait for this one.
  template <typename Then>
  void end(const Answer& answer, Then then) {
    {
      auto slots = state_.slots.lock();
      then(*slots);
      if ((*slots).*starting_ == mine_) ((*slots).*starting_).reset();
    }
    mine_->done.set_value(answer);
    ended_ = true;
  }

 private:
  CaptureState& state_;
  std::shared_ptr<CaptureStart> CaptureSlots::*starting_;
  std::shared_ptr<CaptureStart> mine_;
  bool ended_ = false;
};

// Fills one capture slot, one start at a time: a slot already filled answers `answer_for` its
// session, a start under way is waited for and answered alike, a stop under way (`stopping`, when
// given) is waited for first, otherwise `start` runs without the lock and its session is stored,
// after `on_stored` has seen the slots.
template <typename Session, typename Start, typename AnswerFor, typename OnStored>
Answer start_into_slot(const AppHandle& app, CaptureState& state,
                       std::unique_ptr<Session> CaptureSlots::*slot,
                       std::shared_ptr<CaptureStart> CaptureSlots::*starting,
                       std::shared_ptr<StopUnderWay> CaptureSlots::*stopping, AnswerFor answer_for,
                       Start start, OnStored on_stored) {
  std::shared_ptr<CaptureStart> mine, under_way;
  for (;;) {
    std::shared_ptr<StopUnderWay> stop_first;
    {
      auto slots = state.slots.lock();
      CaptureSlots& s = *slots;
      if (s.*slot) return answer_for(*(s.*slot));
      if (s.quitting) return make_error(ErrorKind::busy, "Tolvecam is quitting.");
      if (stopping && s.*stopping && !(s.*stopping)->over()) stop_first = s.*stopping;
      else if (s.*starting) under_way = s.*starting;
      else s.*starting = mine = std::make_shared<CaptureStart>();
    }
    if (!stop_first) break;
    stop_first->finished.wait();
  }
  if (under_way) return under_way->answer.get();

  StartMark mark(state, starting, mine);
  Result<Session> started = start();
  if (!started) {
    mark.end(started.failure(), [](CaptureSlots&) {});
    return started.failure();
  }
  if (!started->session.mic_off.empty()) emit_toast(app, started->session.mic_off, "error");
  Answer answer = answer_for(*started);
  mark.end(answer, [&](CaptureSlots& s) {
    s.*slot = std::make_unique<Session>(std::move(*started));
    on_stored(s);
  });
  state.status_changed();
  return answer;
}

}  // namespace tcm
