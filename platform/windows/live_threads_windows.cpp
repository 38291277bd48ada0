// Nothing to free: WinINet keeps its per-thread state (the last error's text) until the
// system loader's thread detach, which the process end is ordered against by the loader
// itself, not by a destructor of the thread's own exit.
#include "platform/live_threads.h"

namespace zemvo::platform {

void releaseThreadLibraryState() {}

}  // namespace zemvo::platform
