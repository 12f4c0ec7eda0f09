#pragma once
// What a capture's sound source delivers, taken from its queue as the pump would and kept with
// the time each piece was taken, for tests that ask what was heard when.
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio/audio_queue.hpp"
#include "support/media_probe.hpp"

namespace tcm::test {

// Empties a queue every 10 ms, as the pump would, keeping the left channel with the time each
// piece was taken.
class QueueTap {
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds k100ms{100};
  static constexpr std::chrono::milliseconds k10ms{10};

 public:
  explicit QueueTap(std::shared_ptr<AudioQueue> q) : q_(std::move(q)), thread_([this] { run(); }) {}
  ~QueueTap() {
    stop_ = true;
    thread_.join();
  }
  // The left channel of what was taken in (from, to].
  std::vector<float> taken(clock::time_point from, clock::time_point to) {
    std::lock_guard lk(m_);
    std::vector<float> out;
    for (const auto& [at, left] : pieces_)
      if (at <= to && at > from) out.insert(out.end(), left.begin(), left.end());
    return out;
  }
  // The frequency heard in the 100 ms taken up to `until` (0 for silence).
  double frequency_before(clock::time_point until) {
    std::vector<float> window = taken(until - k100ms, until);
    return rms(window) < 0.01 ? 0 : zero_crossing_frequency(window, 48000);
  }
  // Waits until 100 ms taken wholly after `after` carry `hz`; answers when they did.
  std::optional<clock::time_point> wait_for_tone(double hz, clock::time_point after,
                                                 std::chrono::seconds limit) {
    auto end = clock::now() + limit;
    while (clock::now() < end) {
      auto now = clock::now();
      if (now - k100ms >= after && std::abs(frequency_before(now) - hz) < hz * 0.05) return now;
      std::this_thread::sleep_for(k10ms);
    }
    return std::nullopt;
  }
  // Waits until 200 ms taken wholly after `after` carry `hz` at `level` or more, whatever else
  // plays with it; answers when they did.
  std::optional<clock::time_point> wait_for_level(double hz, double level, clock::time_point after,
                                                  std::chrono::seconds limit) {
    auto end = clock::now() + limit;
    while (clock::now() < end) {
      auto now = clock::now();
      if (now - 2 * k100ms >= after &&
          test::tone_level(taken(now - 2 * k100ms, now), hz, 48000) >= level)
        return now;
      std::this_thread::sleep_for(k10ms);
    }
    return std::nullopt;
  }
  // Waits until a piece taken after `after` holds samples; answers when it was taken.
  std::optional<clock::time_point> wait_for_delivery(clock::time_point after,
                                                     std::chrono::seconds limit) {
    auto end = clock::now() + limit;
    while (clock::now() < end) {
      {
        std::lock_guard lk(m_);
        for (const auto& [at, left] : pieces_)
          if (at > after && !left.empty()) return at;
      }
      std::this_thread::sleep_for(k10ms);
    }
    return std::nullopt;
  }
  // The frequencies of the 100 ms windows from `from` to `to`, once all of it has been taken.
  std::vector<double> frequencies(clock::time_point from, clock::time_point to) {
    wait_until(to);
    std::vector<double> out;
    for (auto t = from + k100ms; t <= to; t += k100ms) out.push_back(frequency_before(t));
    return out;
  }
  // The loudness at `hz` of what was taken from `from` to `to`, once all of it has been taken.
  double tone_level(double hz, clock::time_point from, clock::time_point to) {
    wait_until(to);
    return test::tone_level(taken(from, to), hz, 48000);
  }
  // The loudness of what was taken from `from` to `to`, once all of it has been taken.
  double loudness(clock::time_point from, clock::time_point to) {
    wait_until(to);
    return rms(taken(from, to));
  }

 private:
  static void wait_until(clock::time_point t) {
    while (clock::now() < t + 2 * k10ms) std::this_thread::sleep_for(k10ms);
  }
  void run() {
    while (!stop_) {
      std::vector<float> left;
      {
        auto held = q_->lock();
        for (size_t i = 0; i < held->samples.size(); i += 2) left.push_back(held->samples[i]);
        held->samples.clear();
      }
      {
        std::lock_guard lk(m_);
        pieces_.emplace_back(clock::now(), std::move(left));
      }
      std::this_thread::sleep_for(k10ms);
    }
  }
  std::shared_ptr<AudioQueue> q_;
  std::mutex m_;
  std::vector<std::pair<clock::time_point, std::vector<float>>> pieces_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tcm::test
