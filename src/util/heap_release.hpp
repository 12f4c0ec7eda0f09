#pragma once
// Keeps freed picture-sized blocks from staying counted against the program.

namespace tcm {

// glibc raises its mmap threshold to the size of the largest block freed so far, and its trim
// threshold to twice that: after the first picture buffer is freed, every thread arena keeps up
// to two pictures of unused memory for good, and each round of capture threads adds arenas.
// A fixed threshold keeps large blocks mapped on their own and returned when freed.
void keep_large_blocks_unpooled();

// Gives the free memory inside the heap's arenas back to the system after work that freed a
// lot at once (a stopped capture, a decoded thumbnail).
void release_free_heap();

}  // namespace tcm
