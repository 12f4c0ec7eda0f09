/*
 * Checks that run_blocking runs a job on the runtime's blocking pool and destroys what the job
 * captured exactly once. It must return the job's value, or an error Result when the job throws. A
 * global count of live Counted objects must be back to zero once the Runtime is gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "runtime/runtime.hpp"
#include "support/await.hpp"

namespace tcm {
namespace {

std::atomic<int> g_live{0};

// Counts its living copies, so a job destroyed twice (or never) shows.
struct Counted {
  int value = 7;
  Counted() { ++g_live; }
  Counted(const Counted& o) : value(o.value) { ++g_live; }
  Counted(Counted&& o) noexcept : value(o.value) { ++g_live; }
  ~Counted() { --g_live; }
};

asio::awaitable<Result<int>> owning_job(Runtime& rt, bool fail) {
  Counted c;
  // The lambda owns c, so every copy, move or destruction of the job shows in g_live.
  auto job = [c = std::move(c), fail]() -> int {
    if (fail) throw std::runtime_error("boom");
    return c.value;
  };
  co_return co_await run_blocking(rt.blocking_pool(), std::move(job));
}

TEST(RunBlocking, JobCapturesLiveExactlyOnce) {
  {
    Runtime rt(2, 2);
    for (int i = 0; i < 20; ++i) {
      auto r = test::await_on(rt, owning_job(rt, false));
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(*r, 7);
    }
    auto failed = test::await_on(rt, owning_job(rt, true));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "the blocking task ended abnormally: boom");
  }
  // This is checked after rt's scope ends, so no pool thread still holds a job.
  EXPECT_EQ(g_live.load(), 0);
}

}  // namespace
}  // namespace tcm
