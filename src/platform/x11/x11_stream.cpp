#include "platform/x11/x11_stream.hpp"

namespace tcm {

X11Stream::X11Stream(std::unique_ptr<X11Grabber> grabber, std::chrono::nanoseconds interval,
                     Deliver deliver)
    : grabber_(std::move(grabber)),
      interval_(interval.count() > 0 ? interval : std::chrono::nanoseconds(1'000'000'000 / 60)),
      deliver_(std::move(deliver)) {
  thread_ = std::thread([this] { run(); });
}

X11Stream::~X11Stream() {
  {
    std::lock_guard lk(m_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void X11Stream::run() {
  using clock = std::chrono::steady_clock;
  auto next = clock::now();
  for (;;) {
    {
      std::lock_guard lk(m_);
      if (stop_) return;
    }
    // A failed grab (server gone, screen reconfigured) delivers nothing; consumers keep the
    // last picture.
    if (auto picture = grabber_->grab()) deliver_(**picture);
    next += interval_;
    auto now = clock::now();
    // A slow grab does not make the stream burst to catch up.
    if (next < now) next = now;
    std::unique_lock lk(m_);
    if (cv_.wait_until(lk, next, [this] { return stop_; })) return;
  }
}

}  // namespace tcm
