// The process's one UpdaterState, zero before start-up.
#include "app/state.h"

namespace zemvo {

UpdaterState updaterState;

}  // namespace zemvo
