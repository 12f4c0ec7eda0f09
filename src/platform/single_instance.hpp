#pragma once
// One running copy per data folder: the first holds a lock file there for its whole life and
// listens beside it; a second start asks it to bring its window to the front and leaves.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace tcm {

struct RunningCopy {
  UniqueFd lock_fd;    // flock on "instance.lock", held until the process ends
  UniqueFd listen_fd;  // "instance.sock": a connection asks for the window
};

// Creates the data folder when missing, takes the lock and listens. Where the data folder cannot
// hold them (read-only, full), the lock and the socket lie in the runtime folder instead, under a
// name of that data folder's. Answers none when another process holds the lock already.
Result<std::optional<RunningCopy>> become_the_running_copy(const std::filesystem::path& data_dir);

// Asks the copy that holds the lock to present its window and waits up to `limit` for its
// answer (it may still be starting). False when it did not answer.
bool ask_running_copy_to_present(const std::filesystem::path& data_dir,
                                 std::chrono::milliseconds limit);

// Serves the requests on the GLib main loop: each calls `present` on the main thread.
void serve_present_requests(const RunningCopy& copy, std::function<void()> present);

}  // namespace tcm
