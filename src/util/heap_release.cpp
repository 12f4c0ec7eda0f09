#include "util/heap_release.hpp"

#include <malloc.h>

namespace tcm {

void keep_large_blocks_unpooled() {
  // glibc's starting value; setting it at all turns the raising off.
  constexpr int kMmapThreshold = 128 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
}

// Under a sanitizer the heap is the sanitizer's own: glibc's arenas were never set up, and two
// threads trimming at once would race to set them up (a crash seen under ASan).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
void release_free_heap() {}
#else
void release_free_heap() { ::malloc_trim(0); }
#endif

}  // namespace tcm
