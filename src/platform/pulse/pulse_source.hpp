#pragma once
// platform/pulse/: PulseSource records one PulseAudio source on a threaded main loop of its
// own and hands out each piece as a SampleBuffer, following the server's default as it changes
// and connecting again when the server goes away and comes back.
//
// Records one PulseAudio source on a thread of its own and hands out its sound in the source's
// own sample format, rate and channel count.
#include <functional>
#include <memory>
#include <string>

#include "media/sample_buffer.hpp"
#include "util/result.hpp"

namespace tcm {

// Either follows the server's default while it records: a new default output or input moves the
// recording there within the server.
enum class PulseDevice {
  system_audio,  // the default sink's monitor: what the computer plays
  microphone,    // the default source, when it is a real input rather than a monitor
};

struct PulseSourceState;

class PulseSource {
 public:
  using Deliver = std::function<void(const AudioSampleBuffer&)>;
  // Told the cause once the server has been gone for a few seconds, once per absence.
  using Away = std::function<void(const std::string& cause)>;
  // Connects to the server PulseAudio clients use (PULSE_SERVER or the default) and starts
  // recording; deliveries may begin before this returns. The error is the cause in the user's
  // words (lower case, no full stop), of kind not_found when the server has no such device.
  // A server lost later is tried again and again, a little less often each time up to a bound,
  // and the same choice (the default output's monitor, the default input) is recorded again.
  static Result<std::unique_ptr<PulseSource>> start(PulseDevice device, Deliver deliver,
                                                    Away away = {});
  // Stops recording and joins the thread: no delivery runs after this returns.
  ~PulseSource();

 private:
  explicit PulseSource(std::unique_ptr<PulseSourceState> s);
  std::unique_ptr<PulseSourceState> s_;
};

}  // namespace tcm
