#pragma once
// A capture start under way. A second start of the same kind waits for it and answers as it
// does, so two captures never run into one slot.
#include <future>
#include <memory>

#include "app/command.hpp"
#include "app/status.hpp"
#include "capture/session_start.hpp"

namespace tcm {

struct CaptureStart {
  std::promise<Answer> done;
  std::shared_future<Answer> answer = done.get_future().share();
};

// Fills one capture slot, one start at a time: a slot already filled answers `answer_for` its
// session, a start under way is waited for and answered alike, otherwise `start` runs without
// the lock and its session is stored, after `on_stored` has seen the slots.
template <typename Session, typename Start, typename AnswerFor, typename OnStored>
Answer start_into_slot(const AppHandle& app, AppState& state,
                       std::unique_ptr<Session> CaptureSlots::*slot,
                       std::shared_ptr<CaptureStart> CaptureSlots::*starting, AnswerFor answer_for,
                       Start start, OnStored on_stored) {
  std::shared_ptr<CaptureStart> mine, under_way;
  {
    auto slots = state.capture.lock();
    CaptureSlots& s = *slots;
    if (s.*slot) return answer_for(*(s.*slot));
    if (s.*starting) under_way = s.*starting;
    else s.*starting = mine = std::make_shared<CaptureStart>();
  }
  if (under_way) return under_way->answer.get();

  Result<Session> started = start();
  if (!started) {
    ((*state.capture.lock()).*starting).reset();
    mine->done.set_value(Error{started.error()});
    return Error{started.error()};
  }
  if (started->session.mic_refused) emit_toast(app, kMicrophoneOffMessage, "error");
  Answer answer = answer_for(*started);
  {
    auto slots = state.capture.lock();
    CaptureSlots& s = *slots;
    s.*slot = std::make_unique<Session>(std::move(*started));
    (s.*starting).reset();
    on_stored(s);
  }
  refresh_status(state);
  mine->done.set_value(answer);
  return answer;
}

// Runs a capture command's whole body on the blocking pool. The bodies wait for ffmpeg, the
// capture start and each other, which must never hold a worker of the runtime.
asio::awaitable<Answer> run_capture_command(const CommandCall& call,
                                            Answer (*body)(const AppHandle&, AppState&));

}  // namespace tcm
