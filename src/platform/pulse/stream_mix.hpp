#pragma once
// Mixes other programs' streams, each recorded on its own, on the time line of the output they
// play into. The recording of the whole output gives the pace; a stream's sound lands where the
// output played it; a stream that falls behind is waited for only up to a bound.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace tcm {

class StreamMix {
 public:
  // `channels` per frame; a stream more than `stall_frames` behind the output no longer holds
  // the mix back.
  StreamMix(unsigned channels, size_t stall_frames);

  // The output played this many more frames.
  void clock(size_t frames);
  // A stream's sound as it played, interleaved. A stream heard for the first time, or again
  // after it fell behind, starts where the output is now.
  void add(uint32_t stream, const float* data, size_t frames);
  // The stream ended: what it holds is still heard, and it holds nothing back.
  void end(uint32_t stream);
  // Forgets everything, the time line included.
  void reset();

  // The frames every stream has given by now, summed and interleaved; empty when none are due.
  // Valid until the next call.
  const std::vector<float>& take();

 private:
  struct Stream {
    int64_t pos = -1;  // where `pending` starts on the time line; -1 before its first sound
    std::vector<float> pending;
    bool ended = false;
    bool behind = false;  // the mix went on without it; its next sound starts anew
  };
  int64_t end_of(const Stream& s) const;

  unsigned channels_;
  int64_t stall_;
  int64_t clock_ = 0;    // frames the output has played
  int64_t emitted_ = 0;  // frames taken
  std::map<uint32_t, Stream> streams_;
  std::vector<float> out_;
};

}  // namespace tcm
