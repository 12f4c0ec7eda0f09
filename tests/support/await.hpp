#pragma once
// Runs one awaitable on a runtime from a plain test thread and hands back its value.
#include <asio.hpp>
#include <future>

#include "runtime/runtime.hpp"

namespace tcm::test {

namespace detail {
template <typename T>
asio::awaitable<void> deliver(asio::awaitable<T> task, std::promise<T>* out) {
  try {
    out->set_value(co_await std::move(task));
  } catch (...) {
    out->set_exception(std::current_exception());
  }
}
}  // namespace detail

template <typename T>
T await_on(Runtime& rt, asio::awaitable<T> task) {
  std::promise<T> out;
  auto f = out.get_future();
  rt.spawn(detail::deliver(std::move(task), &out));
  return f.get();
}

}  // namespace tcm::test
