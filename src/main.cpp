#include <csignal>

#include "app/run.hpp"

int main() {
  // Writers into ffmpeg's pipes must see EPIPE, not die of the signal.
  std::signal(SIGPIPE, SIG_IGN);
  tcm::run();
}
