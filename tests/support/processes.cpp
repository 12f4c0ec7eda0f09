#include "support/processes.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tcm::test {

std::vector<int> child_processes(int parent, const std::string& name) {
  namespace fs = std::filesystem;
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && state != 'Z' && line.substr(open + 1, close - open - 1) == name)
      pids.push_back(std::stoi(pid));
  }
  return pids;
}

}  // namespace tcm::test
