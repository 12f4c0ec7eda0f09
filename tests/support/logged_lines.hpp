#pragma once
// The lines a stand-in program appends to its log, one per call, as the test reads them.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tcm::test {

// The complete lines of the file so far; none while it is missing.
std::vector<std::string> read_lines(const std::filesystem::path& log);
// Waits until the file has `count` lines, or `ceiling` passed; answers the lines it has then.
std::vector<std::string> wait_lines(const std::filesystem::path& log, size_t count,
                                    std::chrono::milliseconds ceiling = std::chrono::seconds(10));
// Waits until one of the file's lines is `line`.
bool wait_for_line(const std::filesystem::path& log, const std::string& line,
                   std::chrono::milliseconds ceiling);

}  // namespace tcm::test
