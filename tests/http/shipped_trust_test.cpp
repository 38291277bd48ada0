// Linux: the transport as shipped (without the tests' trust seam) trusts the system's store
// alone. The test authority is named in both variables that the curl command line reads,
// and still the test server's certificate is refused: the server receives no request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "http/request.h"
#include "tests/http/recording_client.h"

namespace zemvo {
namespace {

TEST(ShippedTrust, EnvironmentNamesNoAuthority) {
  ASSERT_NE(testing::serverPorts().https, 0) << "recording server not running";
  const std::string bundle = testing::serverDir() + "/ca.pem";
  ASSERT_EQ(setenv("CURL_CA_BUNDLE", bundle.c_str(), 1), 0);
  ASSERT_EQ(setenv("SSL_CERT_FILE", bundle.c_str(), 1), 0);
  std::string tok = testing::freshToken("ShippedTrust");
  testing::script(tok, {testing::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  Bytes body = requestPage(Text(testing::httpsBase() + "/" + tok + "/p"));
  EXPECT_TRUE(body.empty());
  EXPECT_TRUE(testing::recordedRequests(tok).empty());
}

}  // namespace
}  // namespace zemvo
