// Linux tests only: libcurl transfers trust the fault server's test authority instead of the
// system's store. This definition takes the place of the shipped one
// (platform/linux/http_transport_trust.h) in the programs that link it.
#include <cstdlib>
#include <string>

#include "platform/linux/http_transport_trust.h"

namespace zemvo::platform {

const char* trustedAuthorityBundle() {
  static const std::string bundle = [] {
    const char* dir = std::getenv("ZEMVO_FAULT_SERVER_DIR");
    return std::string(dir && *dir ? dir : "fault_server") + "/ca.pem";
  }();
  return bundle.c_str();
}

}  // namespace zemvo::platform
