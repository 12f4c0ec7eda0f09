#pragma once

namespace tcm {

// Assembles the shell and hands the main thread to its event loop. Never returns.
[[noreturn]] void run();

}  // namespace tcm
