// The shipped trust: the system's store, always (see http_transport_trust.h).
#include "platform/linux/http_transport_trust.h"

namespace zemvo::platform {

const char* trustedAuthorityBundle() { return nullptr; }

}  // namespace zemvo::platform
