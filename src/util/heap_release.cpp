#include "util/heap_release.hpp"

#include <malloc.h>

namespace tcm {

void keep_large_blocks_unpooled() {
  // glibc's starting value; setting it at all turns the raising off.
  constexpr int kMmapThreshold = 128 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
}

void release_free_heap() { ::malloc_trim(0); }

}  // namespace tcm
