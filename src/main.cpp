#include <csignal>
#include <string>
#include <vector>

#include "app/run.hpp"

int main(int argc, char** argv) {
  // Writers into ffmpeg's pipes must see EPIPE, not die of the signal.
  std::signal(SIGPIPE, SIG_IGN);
  tcm::run(std::vector<std::string>(argv + 1, argv + argc));
}
