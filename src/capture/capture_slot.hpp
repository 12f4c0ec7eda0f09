#pragma once
// One capture slot: the session of one kind of capture (the buffer, the recording), the start
// that is filling it, the stops and finishes of sessions taken out of it, and whether the
// session's own end was reported.
//
// Locking:
// - Every member of a slot is read and written only under the main lock (CaptureState::slots),
//   which the slot does not own. The flows that wait (`start`, `wait_for_start`) are handed the
//   holder of that lock (`held`, locked on entry and again on return) and let it go while they
//   wait and while a start runs.
// - The marks (`CaptureStart`, `SessionEnding`) are shared with whoever waits: waited on only
//   without the main lock, ended without it (a start's mark leaves the slot under the lock
//   first, then its answer is set).
// - Order: the main lock before any lock of a session; no wait on a mark holds a lock.
//
// The rules: one start at a time, and a second start answers as the first does. A buffer start
// waits for a stop under way (it would remove the folder the new buffer writes into); a
// recording start does not wait for a finish (each recording has its file). A stop or finish
// first lets a start under way end, and ends what it brought up. Once the quit has closed the
// slot no start begins; once the quit has taken the slot, a start that ends later is refused
// its place and ends its session itself.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "util/answer.hpp"
#include "util/result.hpp"

namespace tcm {

// A capture start under way; the starts that join it answer as it does.
struct CaptureStart {
  std::promise<Answer> done;
  std::shared_future<Answer> answer = done.get_future().share();
};

// A session taken out of its slot being ended: stopped (a start waits for it) or finished into
// the library (the quit waits for it).
class SessionEnding {
 public:
  enum class Kind { stop, finish };
  explicit SessionEnding(Kind kind) : kind(kind) {}
  const Kind kind;

  bool over() const {
    return ended_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  void wait() const { ended_.wait(); }
  bool wait_until(std::chrono::steady_clock::time_point t) const {
    return ended_.wait_until(t) == std::future_status::ready;
  }
  // Called once, by whoever took the session.
  void end() { done_.set_value(); }

 private:
  std::promise<void> done_;
  std::shared_future<void> ended_ = done_.get_future().share();
};

// What a slot holds apart from its session; the quit loops over slots through it.
class CaptureSlotBase {
 public:
  // --- Under the main lock.
  // A start under way, or none.
  std::shared_ptr<CaptureStart> start_under_way() const { return starting_; }
  // The stops or finishes under way, the latest last.
  std::vector<std::shared_ptr<SessionEnding>> endings_under_way(SessionEnding::Kind kind) const;
  // True the first time it is asked for the session in the slot: its end is reported once.
  bool report_stop_once();
  // The quit begins: no start begins any more. Answers the start under way, which may still
  // store its session until `close_to_stores`.
  std::shared_ptr<CaptureStart> close_to_starts();
  // The quit takes the slot: a start that ends from now on does not store its session.
  void close_to_stores() { stores_closed_ = true; }
  bool closed_to_starts() const { return starts_closed_; }

 protected:
  // Marks an ending under way; forgets those that are over.
  std::shared_ptr<SessionEnding> mark_ending(SessionEnding::Kind kind);
  // A stop under way that a start must let end first, or none.
  std::shared_ptr<SessionEnding> stop_under_way() const;
  // The session in the slot changed: a report about the old one must not silence the new one's.
  void session_changed() { stop_reported_ = false; }

  std::shared_ptr<CaptureStart> starting_;
  std::vector<std::shared_ptr<SessionEnding>> endings_;
  bool stop_reported_ = false;
  bool starts_closed_ = false;
  bool stores_closed_ = false;
};

// A session taken out of its slot, with the mark of its ending; the mark ends with this object
// (or `end`), whatever happened to the session.
template <typename Session>
class TakenSession {
 public:
  TakenSession() = default;
  TakenSession(std::unique_ptr<Session> session, std::shared_ptr<SessionEnding> mark)
      : session_(std::move(session)), mark_(std::move(mark)) {}
  TakenSession(TakenSession&&) noexcept = default;
  TakenSession& operator=(TakenSession&& o) noexcept {
    end();
    session_ = std::move(o.session_);
    mark_ = std::move(o.mark_);
    return *this;
  }
  ~TakenSession() { end(); }

  explicit operator bool() const { return session_ != nullptr; }
  Session& operator*() { return *session_; }
  std::unique_ptr<Session> release() { return std::move(session_); }
  // Wakes the waiters; the session, if still held, is destroyed (not stopped) here.
  void end() {
    session_.reset();
    if (mark_) std::exchange(mark_, nullptr)->end();
  }

 private:
  std::unique_ptr<Session> session_;
  std::shared_ptr<SessionEnding> mark_;
};

template <typename Session>
class CaptureSlot : public CaptureSlotBase {
 public:
  CaptureSlot() = default;
  CaptureSlot(CaptureSlot&&) noexcept = default;
  CaptureSlot& operator=(CaptureSlot&&) noexcept = default;
  ~CaptureSlot() = default;

  // --- Under the main lock.
  explicit operator bool() const { return session_ != nullptr; }
  Session& operator*() const { return *session_; }
  Session* operator->() const { return session_.get(); }

  // Puts a session made elsewhere in, as a start would.
  void store(std::unique_ptr<Session> session) {
    session_ = std::move(session);
    session_changed();
  }
  // Takes the session out with no mark: for whoever ends it at once and alone.
  std::unique_ptr<Session> take() {
    session_changed();
    return std::move(session_);
  }
  // Takes the session out to end it; the mark shows it under way until the taken session ends.
  // An empty slot gives an empty, unmarked one.
  TakenSession<Session> take_to_end(SessionEnding::Kind kind) {
    if (!session_) return {};
    session_changed();
    return TakenSession<Session>(std::move(session_), mark_ending(kind));
  }
  // The quit takes the session; from now on no start stores one here.
  std::unique_ptr<Session> take_for_quit() {
    close_to_stores();
    return take();
  }

  // Lets a start under way end first (a stop or finish ends what it brought up).
  template <typename Lock>
  void wait_for_start(Lock& held) {
    if (auto under_way = starting_) {
      held.unlock();
      under_way->answer.wait();
      held.lock();
    }
  }

  struct Started {
    Started(Answer a) : answer(std::move(a)) {}
    Answer answer;
    bool stored = false;
    // The session of a start that ended after the quit took the slot: the caller ends it.
    std::unique_ptr<Session> refused;
  };

  // Fills the slot, one start at a time. A filled slot answers `answer_for` its session; a
  // closed one "Tolvecam is quitting."; a start under way is joined. Otherwise `start` (a
  // Result<Session>) runs without the lock and its session is stored.
  template <typename Lock, typename Start, typename AnswerFor>
  Started start(Lock& held, Start start, AnswerFor answer_for);

 private:
  std::unique_ptr<Session> session_;
};

inline Error quitting_error() { return make_error(ErrorKind::busy, "Tolvecam is quitting."); }

template <typename Session>
template <typename Lock, typename Start, typename AnswerFor>
typename CaptureSlot<Session>::Started CaptureSlot<Session>::start(Lock& held, Start start,
                                                                   AnswerFor answer_for) {
  for (;;) {
    if (session_) return {answer_for(*session_)};
    if (starts_closed_) return {quitting_error()};
    auto stop_first = stop_under_way();
    if (!stop_first) break;
    held.unlock();
    stop_first->wait();
    held.lock();
  }
  if (auto under_way = starting_) {
    held.unlock();
    Answer joined = under_way->answer.get();
    held.lock();
    return {std::move(joined)};
  }

  auto mine = starting_ = std::make_shared<CaptureStart>();
  // Ended on every way out: a start that throws must not leave later starts and stops of this
  // slot waiting for ever. Only `start` and what runs without the lock may throw.
  struct Mark {
    CaptureSlot& slot;
    Lock& held;
    std::shared_ptr<CaptureStart> mine;
    bool ended = false;
    ~Mark() {
      if (ended) return;
      held.lock();
      if (slot.starting_ == mine) slot.starting_.reset();
      held.unlock();
      mine->done.set_value(make_error(ErrorKind::internal, "the blocking task ended abnormally"));
    }
  } mark{*this, held, mine};

  held.unlock();
  std::unique_ptr<Session> made;
  Answer answer = [&]() -> Answer {
    Result<Session> started = start();
    if (!started) return started.failure();
    Answer a = answer_for(*started);
    made = std::make_unique<Session>(std::move(*started));
    return a;
  }();
  Answer refusal = quitting_error();
  held.lock();
  Started out(std::move(answer));
  if (made && stores_closed_) {
    out.answer = std::move(refusal);
    out.refused = std::move(made);
  } else if (made) {
    store(std::move(made));
    out.stored = true;
  }
  if (starting_ == mine) starting_.reset();
  mark.ended = true;
  held.unlock();
  mine->done.set_value(out.answer);
  held.lock();
  return out;
}

}  // namespace tcm
