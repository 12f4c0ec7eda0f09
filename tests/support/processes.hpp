#pragma once
// Processes of the machine, read from /proc.
#include <string>
#include <vector>

namespace tcm::test {

// The pids of the running (not zombie) children of `parent` whose command name is `name`.
std::vector<int> child_processes(int parent, const std::string& name);

}  // namespace tcm::test
