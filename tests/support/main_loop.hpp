#pragma once
// The program's GLib main loop, on a thread of its own so the test can drive it from outside.
#include <glib.h>

#include <chrono>
#include <thread>

namespace tcm::test {

class MainLoop {
 public:
  MainLoop() : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {
    while (!g_main_loop_is_running(loop_))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~MainLoop() {
    g_main_loop_quit(loop_);
    g_main_context_wakeup(nullptr);
    thread_.join();
    g_main_loop_unref(loop_);
  }
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace tcm::test
