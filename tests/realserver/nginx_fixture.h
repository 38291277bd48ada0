// What the engine's real-server tests know of the nginx fixture (nginx_server.py): its state
// folder, its ports, the files it serves and its access log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zemvo::testing::realserver {

// ZEMVO_REALSERVER_NGINX_DIR on Linux; under Wine, where the environment does not carry it,
// "nginx" relative to the working directory (the suite's build folder).
std::string nginxDir();

// Why the fixture serves nothing (nginx not installed), or empty when it serves.
std::string absentReason();

// http, https (the test authority's certificate), untrusted https, status; 0 when unknown.
struct Ports {
  int http = 0, https = 0, untrusted = 0, status = 0;
};
Ports ports();

// The bytes of DIR/files/NAME.
std::string servedFile(const std::string& name);

// A token that no other request to the fixture carries: the tag, a random number and the time.
std::string uniqueToken(const std::string& tag);

// One request of the access log.
struct Request {
  int status = 0;
  std::int64_t sent = 0;
  std::string range;     // "-" when none was asked
  std::string encoding;  // Accept-Encoding, "-" when none was sent
  double started = 0;    // seconds since 1970
};
// The logged requests whose request line holds token.
std::vector<Request> requestsWith(const std::string& token);

// Seconds since 1970, as nginx's log gives them.
double now();

}  // namespace zemvo::testing::realserver
