#pragma once
// The instant a session's video and sound pumps count their pictures and samples from. It is
// fixed once, when ffmpeg has taken the first picture: counted from ffmpeg's spawn, the time it
// spends starting would be owed as copies of that one picture.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace tcm {

class PumpStart {
 public:
  using clock = std::chrono::steady_clock;

  PumpStart() = default;
  explicit PumpStart(clock::time_point at) { fix(at); }

  // The first call wins; later ones change nothing.
  void fix(clock::time_point at) {
    int64_t expected = kUnset;
    ns_.compare_exchange_strong(expected, at.time_since_epoch().count());
  }

  std::optional<clock::time_point> get() const {
    const int64_t ns = ns_.load();
    if (ns == kUnset) return std::nullopt;
    return clock::time_point(clock::duration(ns));
  }

 private:
  static constexpr int64_t kUnset = INT64_MIN;
  std::atomic<int64_t> ns_{kUnset};
};

}  // namespace tcm
