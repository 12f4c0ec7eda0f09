/*
 * Keeps each stream's sound as a queue pinned to a frame position on one shared time line, whose
 * length is the output's played frames (clock_). clock() lengthens the time line, add() queues
 * sound, end() marks a stream finished, and take() sums everything from emitted_ up to the point
 * every current stream has reached, then trims what it used. A stream lagging more than the stall
 * bound is passed over and starts again at the output's position with its next sound.
 */
#include "platform/pulse/stream_mix.hpp"

#include <algorithm>

namespace tcm {

namespace {
// A stream far ahead of the output means the output's recording stopped; what it holds beyond
// this is dropped rather than kept without bound.
constexpr int64_t kMostAheadFrames = 2 * 48000;
}  // namespace

// A zero channel count becomes one, so the divisions and strides below never use zero.
StreamMix::StreamMix(unsigned channels, size_t stall_frames)
    : channels_(std::max(channels, 1u)), stall_(static_cast<int64_t>(stall_frames)) {}

int64_t StreamMix::end_of(const Stream& s) const {
  return s.pos + static_cast<int64_t>(s.pending.size() / channels_);
}

void StreamMix::clock(size_t frames) { clock_ += static_cast<int64_t>(frames); }

void StreamMix::add(uint32_t stream, const float* data, size_t frames) {
  if (frames == 0) return;
  Stream& s = streams_[stream];
  if (s.ended) return;
  if (s.pos < 0 || s.behind) {
    // Sound that just arrived was played about now.
    s.pos = std::max(emitted_, clock_ - static_cast<int64_t>(frames));
    s.pending.clear();
    s.behind = false;
  }
  s.pending.insert(s.pending.end(), data, data + frames * channels_);
  // Example: with clock_ at 1000 the bound is 97000, so a stream ending at 98000 has over = 1000;
  // its oldest 1000 frames go and pos moves up by 1000.
  const int64_t over = end_of(s) - (clock_ + kMostAheadFrames);
  if (over > 0) {
    const size_t drop = std::min(s.pending.size(), static_cast<size_t>(over) * channels_);
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(drop));
    s.pos += static_cast<int64_t>(drop / channels_);
  }
}

void StreamMix::end(uint32_t stream) {
  auto it = streams_.find(stream);
  if (it == streams_.end()) return;
  // With nothing left to hear the stream is forgotten at once; otherwise take() still mixes its
  // rest but no longer waits for it.
  if (it->second.pending.empty()) streams_.erase(it);
  else it->second.ended = true;
}

void StreamMix::reset() {
  streams_.clear();
  clock_ = emitted_ = 0;
  out_.clear();
}

const std::vector<float>& StreamMix::take() {
  out_.clear();
  // upto is lowered to the earliest end among streams no more than stall_ behind the output; a
  // stream further back does not hold the mix and is passed over below.
  int64_t upto = clock_;
  for (const auto& [id, s] : streams_) {
    if (s.ended || s.behind || s.pos < 0) continue;
    const int64_t end = end_of(s);
    if (end >= clock_ - stall_) upto = std::min(upto, end);
  }
  if (upto <= emitted_) return out_;
  out_.assign(static_cast<size_t>(upto - emitted_) * channels_, 0.0f);
  for (auto it = streams_.begin(); it != streams_.end();) {
    Stream& s = it->second;
    if (s.pos >= 0 && !s.behind) {
      const int64_t from = std::max(s.pos, emitted_);
      const int64_t to = std::min(end_of(s), upto);
      for (int64_t f = from; f < to; ++f)
        for (unsigned c = 0; c < channels_; ++c)
          out_[static_cast<size_t>(f - emitted_) * channels_ + c] +=
              s.pending[static_cast<size_t>(f - s.pos) * channels_ + c];
      // The count of pending frames before upto, clamped so it is never negative and never more
      // than the stream holds.
      const int64_t used = std::clamp<int64_t>(upto - s.pos, 0, end_of(s) - s.pos);
      s.pending.erase(s.pending.begin(),
                      s.pending.begin() + static_cast<std::ptrdiff_t>(used * channels_));
      s.pos += used;
      // Passed over: the mix did not wait for the rest of its sound.
      if (s.pos < upto) s.behind = !s.ended;
    }
    // An ended stream goes once it is drained or was passed over.
    if (s.ended && (s.pending.empty() || s.behind)) it = streams_.erase(it);
    else ++it;
  }
  emitted_ = upto;
  return out_;
}

}  // namespace tcm
