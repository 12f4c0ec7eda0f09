#include "capture/capture_start.hpp"

#include "util/trace.hpp"

namespace tcm {

StartMark::~StartMark() {
  if (ended_) return;
  try {
    {
      auto slots = state_.slots.lock();
      if ((*slots).*starting_ == mine_) ((*slots).*starting_).reset();
    }
    mine_->done.set_value(make_error(ErrorKind::internal, "the blocking task ended abnormally"));
  } catch (...) {
    // Nothing more can be done for the waiting starts while this one unwinds.
    trace_caught("ending an unfinished capture start");
  }
}

}  // namespace tcm
