// Linux tests only: libcurl transfers trust the nginx fixture's test authority instead of the
// system's store. This definition takes the place of the shipped one
// (platform/linux/http_transport_trust.h) in the programs that link it.
#include <string>

#include "platform/linux/http_transport_trust.h"
#include "tests/realserver/nginx_fixture.h"

namespace zemvo::platform {

const char* trustedAuthorityBundle() {
  static const std::string bundle = testing::realserver::nginxDir() + "/ca.pem";
  return bundle.c_str();
}

}  // namespace zemvo::platform
