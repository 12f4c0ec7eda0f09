#pragma once
// A value reachable only while its mutex is held.
#include <mutex>

namespace tcm {

template <typename T>
class Locked {
 public:
  class Guard {
   public:
    explicit Guard(Locked& l) : lk_(l.m_), v_(l.v_) {}
    T* operator->() { return &v_; }
    T& operator*() { return v_; }
    void unlock() { lk_.unlock(); }
    void lock() { lk_.lock(); }

   private:
    std::unique_lock<std::mutex> lk_;
    T& v_;
  };

  Locked() = default;
  explicit Locked(T v) : v_(std::move(v)) {}
  Guard lock() { return Guard(*this); }

 private:
  std::mutex m_;
  T v_;
};

}  // namespace tcm
