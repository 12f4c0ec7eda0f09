#pragma once
// A buffer taken out of its slot to be stopped. Until its stop has ended (folder removed), a
// buffer start waits, so the old stop never removes the folder a new buffer writes into.
#include "capture/capture_slot.hpp"
#include "capture/sessions.hpp"

namespace tcm {

class TakenBuffer {
 public:
  TakenBuffer() = default;
  // Under the main lock: empties the buffer slot and, when it held a buffer, marks its stop as
  // under way.
  explicit TakenBuffer(CaptureSlot<BufferSession>& slot);
  TakenBuffer(TakenBuffer&&) noexcept = default;
  TakenBuffer& operator=(TakenBuffer&&) = delete;
  // Stops what was not stopped yet; the mark ends in any case.
  ~TakenBuffer();

  explicit operator bool() const { return static_cast<bool>(taken_); }
  BufferSession& operator*() { return *taken_; }
  // Without the main lock: stops the capture and removes the folder, then ends the mark.
  void stop();

 private:
  TakenSession<BufferSession> taken_;
};

}  // namespace tcm
