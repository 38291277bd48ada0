// One malloc arena for the process (process_heap.h).
#include <malloc.h>

#include "platform/process_heap.h"

namespace zemvo::platform {

void shareOneHeapAmongThreads() {
  // The connections' threads take the heap's lock for their few allocations per answer;
  // their reads and the decryption allocate nothing (docs/performance.md measures the cost).
  mallopt(M_ARENA_MAX, 1);
}

}  // namespace zemvo::platform
