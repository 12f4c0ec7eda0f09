#pragma once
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

  // Starts a detached task.
  template <typename Awaitable>
  void spawn(Awaitable&& task) {
    asio::co_spawn(io_, std::forward<Awaitable>(task), asio::detached);
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool pool_;
  std::vector<std::thread> workers_;
};

// The runtime that the program's tasks share; made on first use.
Runtime& shared_runtime();

template <typename T>
struct as_result { using type = Result<T>; };
template <typename T>
struct as_result<Result<T>> { using type = Result<T>; };

// Runs `fn` on the blocking pool and resumes the awaiting task on its executor when it is done.
// A job that throws gives an error describing it instead of a value. A job that already answers
// a Result is not wrapped twice.
//
// Not a coroutine itself: g++ 12 drops the reference counts of a coroutine's by-value parameter
// twice. For the same compiler fault, callers name their job before awaiting it:
//   auto job = [...] { ... };
//   auto r = co_await run_blocking(pool, std::move(job));
// A lambda written inside the co_await expression is destroyed twice.
template <typename F, typename R = typename as_result<std::invoke_result_t<F>>::type>
asio::awaitable<R> run_blocking(asio::thread_pool& pool, F fn) {
  return asio::async_initiate<const decltype(asio::use_awaitable)&, void(R)>(
      [&pool](auto handler, F job) {
        auto ex = asio::get_associated_executor(handler);
        asio::post(pool, [job = std::move(job), handler = std::move(handler), ex]() mutable {
          std::optional<R> out;
          try {
            out.emplace(job());
          } catch (const std::exception& e) {
            out.emplace(make_error(std::string("the blocking task ended abnormally: ") + e.what()));
          } catch (...) {
            out.emplace(make_error("the blocking task ended abnormally"));
          }
          asio::post(ex, [handler = std::move(handler), r = std::move(*out)]() mutable {
            std::move(handler)(std::move(r));
          });
        });
      },
      asio::use_awaitable, std::move(fn));
}

}  // namespace tcm
