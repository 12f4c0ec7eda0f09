#include "runtime/runtime.hpp"

namespace tcm {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)),
      pool_(blocking_threads),
      serial_(asio::make_strand(pool_)) {
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  pool_.join();
}

Runtime& shared_runtime() {
  // Never destroyed: tasks may still be in flight when the process exits.
  static Runtime* rt = new Runtime();
  return *rt;
}

}  // namespace tcm
