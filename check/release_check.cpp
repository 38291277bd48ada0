// Placeholder for the release check, which is not built yet: it does nothing, so the worker
// thread ends at once and the window keeps its start-up texts.
#include "check/release_check.h"

namespace zemvo {

void runReleaseCheck() {}

}  // namespace zemvo
