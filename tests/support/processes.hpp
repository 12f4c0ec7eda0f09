#pragma once
// Processes of the machine, read from /proc.
#include <map>
#include <string>
#include <vector>

namespace tcm::test {

// The pids of the running (not zombie) children of `parent` whose command name is `name`.
std::vector<int> child_processes(int parent, const std::string& name);

// The CPU time (user and system) a process or thread has spent so far, in seconds, from a
// /proc/.../stat file, with the command name in its parentheses; none when it is gone.
struct CpuTime {
  std::string name;
  double seconds = 0;
};
CpuTime cpu_time(const std::string& stat_path);
// Of one process; 0 when it is gone.
double cpu_seconds(int pid);
// Of this process's threads, summed by thread name.
std::map<std::string, double> own_threads_cpu_seconds();

}  // namespace tcm::test
