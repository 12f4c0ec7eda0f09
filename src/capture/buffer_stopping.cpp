/*
 * Takes the buffer out of its slot under a stop mark and, once it is stopped, ends that mark.
 */
#include "capture/buffer_stopping.hpp"

#include "capture/session_stop.hpp"

namespace tcm {

TakenBuffer::TakenBuffer(CaptureSlot<BufferSession>& slot)
    : taken_(slot.take_to_end(SessionEnding::Kind::stop)) {}

TakenBuffer::~TakenBuffer() { stop(); }

void TakenBuffer::stop() {
  stop_buffer_session(taken_.release());
  taken_.end();
}

}  // namespace tcm
