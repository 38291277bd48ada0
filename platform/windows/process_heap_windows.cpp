// The process heap serves every thread already (process_heap.h).
#include "platform/process_heap.h"

namespace zemvo::platform {

void shareOneHeapAmongThreads() {}

}  // namespace zemvo::platform
