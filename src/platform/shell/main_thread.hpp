#pragma once
// Running work on the GLib main loop's thread from anywhere.
#include <functional>

namespace tcm {

// Queues `fn` to run on the main loop; returns at once.
void post_to_main(std::function<void()> fn);
// Runs `fn` on the main loop and waits for it; runs it directly when already there.
void run_on_main_sync(const std::function<void()>& fn);

}  // namespace tcm
