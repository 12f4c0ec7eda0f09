#pragma once
// An unbounded multi-producer channel with a timed receive.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tcm {

template <typename T>
class Channel {
 public:
  // Never blocks. False when the receiving side has closed.
  bool send(T msg) {
    {
      std::lock_guard lk(m_);
      if (closed_) return false;
      q_.push_back(std::move(msg));
    }
    cv_.notify_one();
    return true;
  }

  // Waits up to `timeout`; nothing when it passed without a message.
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lk(m_);
    if (!cv_.wait_for(lk, timeout, [&] { return !q_.empty(); })) return std::nullopt;
    T msg = std::move(q_.front());
    q_.pop_front();
    return msg;
  }

  std::optional<T> try_recv() {
    std::lock_guard lk(m_);
    if (q_.empty()) return std::nullopt;
    T msg = std::move(q_.front());
    q_.pop_front();
    return msg;
  }

  // The receiver is gone: later sends fail.
  void close() {
    std::lock_guard lk(m_);
    closed_ = true;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

}  // namespace tcm
