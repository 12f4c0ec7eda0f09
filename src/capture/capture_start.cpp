#include "capture/capture_start.hpp"

namespace tcm {

StartMark::~StartMark() {
  if (ended_) return;
  try {
    {
      auto slots = state_.slots.lock();
      if ((*slots).*starting_ == mine_) ((*slots).*starting_).reset();
    }
    mine_->done.set_value(Error{"the blocking task ended abnormally"});
  } catch (...) {
    // Nothing more can be done for the waiting starts while this one unwinds.
  }
}

}  // namespace tcm
