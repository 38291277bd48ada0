// The process's one UpdaterState, zero before start-up.
#include "state/state.h"

namespace zemvo {

UpdaterState updaterState;

}  // namespace zemvo
