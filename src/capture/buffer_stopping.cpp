#include "capture/buffer_stopping.hpp"

#include "capture/capture_start.hpp"
#include "capture/session_stop.hpp"

namespace tcm {

TakenBuffer::TakenBuffer(CaptureSlots& slots) : buffer_(std::move(slots.buffer)) {
  if (buffer_) slots.buffer_stopping = mark_ = std::make_shared<StopUnderWay>();
}

TakenBuffer::~TakenBuffer() { stop(); }

void TakenBuffer::stop() {
  if (buffer_) stop_buffer_session(std::move(buffer_));
  buffer_.reset();
  if (mark_) std::exchange(mark_, nullptr)->done.set_value();
}

}  // namespace tcm
