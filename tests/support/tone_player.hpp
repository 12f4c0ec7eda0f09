#pragma once
// A program that plays a sine into an output through libpulse and can pause (cork) its stream,
// as a media player does; it speaks to the server in PULSE_SERVER.
#include <cstdint>
#include <memory>
#include <string>

namespace tcm::test {

class TonePlayer {
 public:
  TonePlayer(const std::string& sink, double hz);
  ~TonePlayer();
  // Waits until the server has taken the pause or the playing on; false when it never answers.
  bool pause(bool paused);
  // The server's index of the stream.
  uint32_t index() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace tcm::test
