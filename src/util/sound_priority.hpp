#pragma once
// Scheduling for the threads that carry sound.

namespace tcm {

// Asks for the calling thread the scheduling that sound servers give their own threads:
// real-time at a low priority, else a higher niceness. Granted only where the system allows it;
// otherwise nothing changes. Threads it starts do not inherit it.
void raise_sound_thread_priority();

}  // namespace tcm
