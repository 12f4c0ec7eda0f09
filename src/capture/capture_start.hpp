#pragma once
// Starting a capture into its slot (capture/capture_slot.hpp): one start at a time, the
// microphone's toast, and the status told once the session is in.
#include <memory>

#include "capture/capture_slots.hpp"
#include "capture/session_start.hpp"
#include "capture/session_stop.hpp"
#include "platform/app_handle.hpp"
#include "util/answer.hpp"

namespace tcm {

// Fills the slot `which` with what `start` brings up, as CaptureSlot::start does, answering
// `answer_for` the session. A session the quit no longer takes is stopped here.
template <typename Session, typename Start, typename AnswerFor>
Answer start_into_slot(const AppHandle& app, CaptureState& state,
                       CaptureSlot<Session> CaptureSlots::*which, AnswerFor answer_for,
                       Start start) {
  auto slots = state.slots.lock();
  auto started = ((*slots).*which)
                     .start(
                         slots,
                         [&]() -> Result<Session> {
                           Result<Session> made = start();
                           if (made && !made->session.mic_off.empty())
                             emit_toast(app, made->session.mic_off, "error");
                           return made;
                         },
                         answer_for);
  slots.unlock();
  if (started.refused) stop_unkept_session(std::move(started.refused));
  if (started.stored) state.status_changed();
  return std::move(started.answer);
}

}  // namespace tcm
