// Linux tests only: the HTTP transport trusts the test certificate authority of
// recording_server.py instead of the system's store. This definition takes the place of the
// shipped one (platform/linux/http_transport_trust.h) in the programs that link this file.
#include <string>

#include "platform/linux/http_transport_trust.h"
#include "tests/http/recording_client.h"

namespace zemvo::platform {

const char* trustedAuthorityBundle() {
  static const std::string bundle = testing::serverDir() + "/ca.pem";
  return bundle.c_str();
}

}  // namespace zemvo::platform
