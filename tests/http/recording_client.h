// Test-side access to recording_server.py: its ports, scripting its answers for a token and
// reading back the exact bytes of the requests it received. Test threads only.
//
// The server's state directory comes from ZEMVO_HTTP_SERVER_DIR (set by CTest); the scripting
// and reading go through requestPage itself, with plain GET and POST requests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zemvo::testing {

struct ServerPorts {
  int http = 0;
  int https = 0;
  int untrusted = 0;  // TLS with a certificate no authority vouches for
  int http6 = 0;      // plain and TLS on the IPv6 loopback [::1]; 0 without one
  int https6 = 0;
};

// The ports, read once; zeros when the server is not there.
const ServerPorts& serverPorts();
// The state directory of the server (ports, ca.pem, ca.der).
std::string serverDir();

// A token of its own for each call, so that cases, runs and targets never share one.
std::string freshToken(const std::string& name);

// "http://127.0.0.1:<port>" and "https://127.0.0.1:<port>".
std::string httpBase();
std::string httpsBase();

// One scripted answer: "send", "reset" or "silent" with its bytes.
struct Answer {
  std::string action;
  std::string bytes;
};
Answer send(std::string bytes);

// Scripts the answers of token's requests, in order (the last one repeats).
void script(const std::string& token, const std::vector<Answer>& answers);

// The requests received for token so far, byte for byte.
std::vector<std::string> recordedRequests(const std::string& token);

// Ends token's silent answers: the server closes their connections, so a request thread that
// a stop cut loose (Windows) leaves WinINet before the program ends.
void releaseSilentAnswers(const std::string& token);

// A request taken apart: its request line, its header lines in order, its body.
struct WireRequest {
  std::string requestLine;
  std::vector<std::string> lines;
  std::string body;
};
WireRequest parseRequest(const std::string& bytes);

// The header lines that the platform's transport adds to a request by itself (Host, the
// body's length, the connection's own lines), by name in lower case.
const std::vector<std::string>& transportHeaderNames();

// Lower-cased name of a header line ("Name: value" gives "name").
std::string headerName(const std::string& line);

}  // namespace zemvo::testing
