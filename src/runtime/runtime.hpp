#pragma once
// runtime/: Runtime runs the command tasks as coroutines on its workers; run_blocking hands
// file and process work to the blocking pool and resumes the task with its Result.
//
// The asynchronous runtime: command tasks run as coroutines on a few worker threads; file and
// process work runs on a separate pool so that no worker is held while it blocks.
#include <asio.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "util/result.hpp"

namespace tcm {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 4, unsigned blocking_threads = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking_pool() { return pool_; }
  // Runs its jobs one at a time, in the order they were posted, on the blocking pool: for work
  // that may wait on a lock and must still keep its order.
  asio::strand<asio::thread_pool::executor_type>& serial() { return serial_; }

  // Starts a detached task.
  template <typename Awaitable>
  void spawn(Awaitable&& task) {
    asio::co_spawn(io_, std::forward<Awaitable>(task), asio::detached);
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool pool_;
  asio::strand<asio::thread_pool::executor_type> serial_;
  std::vector<std::thread> workers_;
};

// The runtime that the program's tasks share; made on first use.
Runtime& shared_runtime();

template <typename T>
struct as_result {
  using type = Result<T>;
};
template <typename T>
struct as_result<Result<T>> {
  using type = Result<T>;
};

namespace detail {

template <typename T>
struct InitiateBlocking {
  asio::thread_pool* pool;

  template <typename Handler, typename F>
  void operator()(Handler handler, F fn) const {
    auto ex = asio::get_associated_executor(handler);
    asio::post(*pool, [fn = std::move(fn), handler = std::move(handler), ex]() mutable {
      std::optional<T> out;
      try {
        out.emplace(fn());
      } catch (const std::exception& e) {
        out.emplace(make_error(ErrorKind::internal,
                               std::string("the blocking task ended abnormally: ") + e.what()));
      } catch (...) {
        out.emplace(make_error(ErrorKind::internal, "the blocking task ended abnormally"));
      }
      asio::post(ex, [handler = std::move(handler), r = std::move(*out)]() mutable {
        std::move(handler)(std::move(r));
      });
    });
  }
};

}  // namespace detail

// Runs `fn` on the blocking pool and resumes the awaiting task on its executor when it is done.
// A job that throws gives an error describing it instead of a value. A job that already answers
// a Result is not wrapped twice.
// g++ 12 destroys a lambda closure made inside a co_await expression twice, so this is not a
// coroutine itself, and callers name a job whose captures have destructors before awaiting it:
//   auto job = [owned = std::move(x)] { ... };
//   auto r = co_await run_blocking(pool, std::move(job));
template <typename F, typename R = typename as_result<std::invoke_result_t<std::decay_t<F>&>>::type>
asio::awaitable<R> run_blocking(asio::thread_pool& pool, F&& fn) {
  return asio::async_initiate<const decltype(asio::use_awaitable)&, void(R)>(
      detail::InitiateBlocking<R>{&pool}, asio::use_awaitable, std::forward<F>(fn));
}

}  // namespace tcm
