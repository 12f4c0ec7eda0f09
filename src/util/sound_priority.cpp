/*
 * Tries real-time scheduling for the calling thread, then a niceness.
 */
#include "util/sound_priority.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tcm {

void raise_sound_thread_priority() {
  sched_param p{};
  p.sched_priority = 5;
  if (pthread_setschedparam(pthread_self(), SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0) return;
  // Linux counts niceness per thread id; a failure here is ignored.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -11);
}

}  // namespace tcm
