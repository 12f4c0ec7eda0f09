// The rules of one capture slot, with a stand-in session: the slot is the same for every kind of
// capture, and what it decides is who waits for whom and where a session ends up. Each thread
// is let on only once the slot has let go of the lock to wait (the lock tells), so a slot that
// does not wait fails the same way every run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "capture/capture_slot.hpp"

namespace tcm {
namespace {

using namespace std::chrono_literals;
using Kind = SessionEnding::Kind;

struct FakeSession {
  int id = 0;
};

// Something that happened, counted; waited for with a ceiling.
class Happened {
 public:
  void tell() {
    {
      std::lock_guard<std::mutex> g(m_);
      ++n_;
    }
    cv_.notify_all();
  }
  bool wait(int times = 1) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, 30s, [&] { return n_ >= times; });
  }
  int count() {
    std::lock_guard<std::mutex> g(m_);
    return n_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

// A slot behind its lock, as the main lock guards it in the program.
struct Rig {
  std::mutex m;
  CaptureSlot<FakeSession> slot;
  Happened released;  // the lock was let go by a flow

  // The main lock's holder, telling when a flow lets it go.
  class Held {
   public:
    explicit Held(Rig& rig) : rig_(rig), lk_(rig.m) {}
    void lock() { lk_.lock(); }
    void unlock() {
      lk_.unlock();
      rig_.released.tell();
    }

   private:
    Rig& rig_;
    std::unique_lock<std::mutex> lk_;
  };

  struct Outcome {
    Answer answer;
    bool stored;
    std::unique_ptr<FakeSession> refused;
  };

  // A start of the slot on a thread of its own, with `start` as the bring-up.
  template <typename Start>
  std::future<Outcome> start(Start start) {
    return std::async(std::launch::async, [this, start] {
      Held held(*this);
      auto s = slot.start(
          held, start, [](const FakeSession& f) { return Answer(nlohmann::ordered_json(f.id)); });
      return Outcome{std::move(s.answer), s.stored, std::move(s.refused)};
    });
  }
  // Under the lock.
  template <typename F>
  auto with_lock(F f) {
    std::lock_guard<std::mutex> g(m);
    return f(slot);
  }
};

// A bring-up that tells when it runs and ends only when let.
struct Gate {
  Happened entered;
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  auto bring_up(int id) {
    return [this, id]() -> Result<FakeSession> {
      entered.tell();
      opened.wait();
      return FakeSession{id};
    };
  }
};

bool ready(const std::future<Rig::Outcome>& f) {
  return f.wait_for(30s) == std::future_status::ready;
}

TEST(CaptureSlot, StartWaitsForAStopButNotForAFinish) {
  struct Case {
    Kind kind;
    bool start_waits;
  };
  for (const Case c : {Case{Kind::stop, true}, Case{Kind::finish, false}}) {
    SCOPED_TRACE(c.kind == Kind::stop ? "stop" : "finish");
    Rig rig;
    rig.with_lock([](auto& s) { s.store(std::make_unique<FakeSession>(FakeSession{1})); });
    auto taken = rig.with_lock([&](auto& s) { return s.take_to_end(c.kind); });
    ASSERT_TRUE(taken);
    EXPECT_EQ((*taken).id, 1);
    auto ending = rig.with_lock([&](auto& s) { return s.endings_under_way(c.kind); });
    ASSERT_EQ(ending.size(), 1u);

    auto start = rig.start([]() -> Result<FakeSession> { return FakeSession{2}; });
    if (c.start_waits) {
      // It let go of the lock without claiming the slot: it waits for the stop.
      ASSERT_TRUE(rig.released.wait());
      EXPECT_FALSE(rig.with_lock([](auto& s) { return s.start_under_way(); }));
      EXPECT_FALSE(rig.with_lock([](auto& s) { return static_cast<bool>(s); }));
      EXPECT_EQ(start.wait_for(0s), std::future_status::timeout);
      taken.end();
    }
    ASSERT_TRUE(ready(start));
    auto out = start.get();
    ASSERT_TRUE(out.answer.ok());
    EXPECT_EQ(*out.answer, 2);
    EXPECT_TRUE(out.stored);
  }
}

TEST(CaptureSlot, StopDuringAStartTakesWhatTheStartBringsUp) {
  Rig rig;
  Gate gate;
  auto start = rig.start(gate.bring_up(7));
  ASSERT_TRUE(gate.entered.wait());
  int released_before = rig.released.count();
  auto stop = std::async(std::launch::async, [&] {
    Rig::Held held(rig);
    rig.slot.wait_for_start(held);
    return rig.slot.take_to_end(Kind::stop);
  });
  // The stop is waiting (it let go of the lock), or has already given up: either way it
  // has looked at the slot before the start ends.
  while (rig.released.count() == released_before && stop.wait_for(0s) != std::future_status::ready)
    rig.released.wait(released_before + 1);
  gate.open.set_value();
  ASSERT_TRUE(ready(start));
  EXPECT_TRUE(start.get().stored);
  ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
  auto taken = stop.get();
  ASSERT_TRUE(taken) << "the stop did not wait for the start";
  EXPECT_EQ((*taken).id, 7);
  EXPECT_FALSE(rig.with_lock([](auto& s) { return static_cast<bool>(s); }));
}

TEST(CaptureSlot, SecondStartJoinsTheFirstAndAFilledSlotAnswersItsSession) {
  Rig rig;
  Gate gate;
  std::atomic<int> bring_ups = 0;
  auto first = rig.start([&, up = gate.bring_up(3)] {
    ++bring_ups;
    return up();
  });
  ASSERT_TRUE(gate.entered.wait());
  int released_before = rig.released.count();
  auto second = rig.start([&]() -> Result<FakeSession> {
    ++bring_ups;
    return FakeSession{4};
  });
  ASSERT_TRUE(rig.released.wait(released_before + 1));  // the second waits for the first
  gate.open.set_value();
  ASSERT_TRUE(ready(first));
  ASSERT_TRUE(ready(second));
  auto a = first.get(), b = second.get();
  EXPECT_EQ(*a.answer, 3);
  EXPECT_EQ(*b.answer, 3);
  EXPECT_TRUE(a.stored);
  EXPECT_FALSE(b.stored);
  EXPECT_EQ(bring_ups, 1);

  auto third = rig.start([&]() -> Result<FakeSession> {
    ++bring_ups;
    return FakeSession{5};
  });
  ASSERT_TRUE(ready(third));
  EXPECT_EQ(*third.get().answer, 3);
  EXPECT_EQ(bring_ups, 1);
}

TEST(CaptureSlot, StartThatThrowsLeavesTheSlotEmptyAndWakesWhoWaits) {
  Rig rig;
  Happened entered;
  std::promise<void> go;
  auto throwing = rig.start([&]() -> Result<FakeSession> {
    entered.tell();
    go.get_future().wait();
    throw std::runtime_error("bring-up failed");
  });
  ASSERT_TRUE(entered.wait());
  int released_before = rig.released.count();
  auto joined = rig.start([]() -> Result<FakeSession> { return FakeSession{9}; });
  ASSERT_TRUE(rig.released.wait(released_before + 1));
  go.set_value();
  ASSERT_EQ(throwing.wait_for(30s), std::future_status::ready);
  EXPECT_THROW(throwing.get(), std::runtime_error);
  ASSERT_TRUE(ready(joined));
  auto j = joined.get();
  ASSERT_FALSE(j.answer.ok());
  EXPECT_EQ(j.answer.error(), "the blocking task ended abnormally");
  EXPECT_EQ(j.answer.error_kind(), ErrorKind::internal);
  rig.with_lock([](auto& s) {
    EXPECT_FALSE(s);
    EXPECT_FALSE(s.start_under_way());
  });
  // Nothing left marked: the next start runs.
  auto next = rig.start([]() -> Result<FakeSession> { return FakeSession{10}; });
  ASSERT_TRUE(ready(next));
  EXPECT_EQ(*next.get().answer, 10);
}

// The quit closes the slot to starts, waits for the start under way, then takes the slot. A
// start that ends before the take is stored and taken; one that ends after it is refused its
// place and handed back to be ended by its own caller.
TEST(CaptureSlot, QuitDuringAStart) {
  for (bool ends_before_the_take : {true, false}) {
    SCOPED_TRACE(ends_before_the_take ? "ends before the take" : "ends after the take");
    Rig rig;
    Gate gate;
    auto start = rig.start(gate.bring_up(11));
    ASSERT_TRUE(gate.entered.wait());
    auto under_way = rig.with_lock([](auto& s) { return s.close_to_starts(); });
    ASSERT_TRUE(under_way);

    auto later = rig.start([]() -> Result<FakeSession> { return FakeSession{12}; });
    ASSERT_TRUE(ready(later));
    auto refused = later.get();
    ASSERT_FALSE(refused.answer.ok());
    EXPECT_EQ(refused.answer.error(), "Tolvecam is quitting.");
    EXPECT_EQ(refused.answer.error_kind(), ErrorKind::busy);

    std::unique_ptr<FakeSession> taken;
    if (ends_before_the_take) {
      gate.open.set_value();
      EXPECT_EQ(under_way->answer.wait_for(30s), std::future_status::ready);
      taken = rig.with_lock([](auto& s) { return s.take_for_quit(); });
    } else {
      taken = rig.with_lock([](auto& s) { return s.take_for_quit(); });
      gate.open.set_value();
    }
    ASSERT_TRUE(ready(start));
    auto out = start.get();
    if (ends_before_the_take) {
      ASSERT_TRUE(taken);
      EXPECT_EQ(taken->id, 11);
      EXPECT_TRUE(out.stored);
      EXPECT_FALSE(out.refused);
    } else {
      EXPECT_FALSE(taken);
      EXPECT_FALSE(out.stored);
      ASSERT_TRUE(out.refused) << "the late start's session was not handed back";
      EXPECT_EQ(out.refused->id, 11);
      ASSERT_FALSE(out.answer.ok());
      EXPECT_EQ(out.answer.error(), "Tolvecam is quitting.");
      EXPECT_EQ(under_way->answer.get().error(), "Tolvecam is quitting.");
    }
    EXPECT_FALSE(rig.with_lock([](auto& s) { return static_cast<bool>(s); }));
  }
}

// A stop or finish under way at the quit is found by it and waited for; a start that waited
// for the stop is not brought up once the quit has begun.
TEST(CaptureSlot, QuitDuringAStopOrAFinish) {
  for (Kind kind : {Kind::stop, Kind::finish}) {
    SCOPED_TRACE(kind == Kind::stop ? "stop" : "finish");
    Rig rig;
    rig.with_lock([](auto& s) { s.store(std::make_unique<FakeSession>(FakeSession{1})); });
    auto taken = rig.with_lock([&](auto& s) { return s.take_to_end(kind); });
    bool brought_up = false;
    std::future<Rig::Outcome> waiting;
    if (kind == Kind::stop) {
      waiting = rig.start([&]() -> Result<FakeSession> {
        brought_up = true;
        return FakeSession{2};
      });
      ASSERT_TRUE(rig.released.wait());
    }
    auto endings = rig.with_lock([&](auto& s) {
      s.close_to_starts();
      return s.endings_under_way(kind);
    });
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_FALSE(endings[0]->wait_until(std::chrono::steady_clock::now()));
    EXPECT_FALSE(rig.with_lock([](auto& s) { return s.take_for_quit(); }));
    taken.end();
    EXPECT_TRUE(endings[0]->wait_until(std::chrono::steady_clock::now() + 30s));
    EXPECT_TRUE(rig.with_lock([&](auto& s) { return s.endings_under_way(kind).empty(); }));
    if (waiting.valid()) {
      ASSERT_TRUE(ready(waiting));
      auto out = waiting.get();
      ASSERT_FALSE(out.answer.ok());
      EXPECT_EQ(out.answer.error(), "Tolvecam is quitting.");
      EXPECT_FALSE(brought_up);
    }
  }
}

// A session's own end is reported once; the next session's is reported again.
TEST(CaptureSlot, StopIsReportedOncePerSession) {
  Rig rig;
  rig.with_lock([](auto& s) {
    s.store(std::make_unique<FakeSession>(FakeSession{1}));
    EXPECT_TRUE(s.report_stop_once());
    EXPECT_FALSE(s.report_stop_once());
    auto taken = s.take_to_end(Kind::finish);
    s.store(std::make_unique<FakeSession>(FakeSession{2}));
    EXPECT_TRUE(s.report_stop_once());
  });
}

}  // namespace
}  // namespace tcm
