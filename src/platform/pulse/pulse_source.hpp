#pragma once
// platform/pulse/: PulseSource records one PulseAudio source on a threaded main loop of its
// own and hands out each piece as a SampleBuffer, following the server's default as it changes.
//
// Records one PulseAudio source on a thread of its own and hands out its sound in the source's
// own sample format, rate and channel count.
#include <functional>
#include <memory>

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
  // Connects to the server PulseAudio clients use (PULSE_SERVER or the default) and starts
  // recording; deliveries may begin before this returns.
  static Result<std::unique_ptr<PulseSource>> start(PulseDevice device, Deliver deliver);
  // Stops recording and joins the thread: no delivery runs after this returns.
  ~PulseSource();

 private:
  explicit PulseSource(std::unique_ptr<PulseSourceState> s);
  std::unique_ptr<PulseSourceState> s_;
};

}  // namespace tcm
