#pragma once
// Polling for an event with a ceiling on the waiting time, not on the number of tries: on a
// loaded machine each try may itself take long.
#include <chrono>
#include <thread>

namespace tcm::test {

// Checks `done` until it answers true or `ceiling` has passed; answers its last answer.
template <typename Done>
bool wait_until(Done&& done, std::chrono::milliseconds ceiling,
                std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  auto until = std::chrono::steady_clock::now() + ceiling;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace tcm::test
