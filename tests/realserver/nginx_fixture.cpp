#include "tests/realserver/nginx_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace zemvo::testing::realserver {
namespace {

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The next "..." field of line from at, without its quotes; at moves past it.
std::string quoted(const std::string& line, std::size_t* at) {
  const std::size_t open = line.find('"', *at);
  const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
  if (close == std::string::npos) {
    *at = line.size();
    return {};
  }
  *at = close + 1;
  return line.substr(open + 1, close - open - 1);
}

}  // namespace

std::string nginxDir() {
  const char* dir = std::getenv("ZEMVO_REALSERVER_NGINX_DIR");
  return dir != nullptr && *dir != '\0' ? dir : "nginx";
}

std::string absentReason() { return readWhole(nginxDir() + "/absent"); }

Ports ports() {
  std::istringstream in(readWhole(nginxDir() + "/ports"));
  Ports p;
  in >> p.http >> p.https >> p.untrusted >> p.status;
  return p;
}

std::string servedFile(const std::string& name) { return readWhole(nginxDir() + "/files/" + name); }

std::string uniqueToken(const std::string& tag) {
  static const unsigned long long run = std::random_device{}();
  static int count = 0;
  return tag + "-" + std::to_string(run) + "-" +
         std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-" +
         std::to_string(++count);
}

// "<connection> <port> <status> <sent> "<range>" "<encoding>" "<request>" <end> <length>"
std::vector<Request> requestsWith(const std::string& token) {
  std::vector<Request> requests;
  std::istringstream log(readWhole(nginxDir() + "/access.log"));
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream head(line);
    std::string connection, port;
    Request r;
    head >> connection >> port >> r.status >> r.sent;
    std::size_t at = static_cast<std::size_t>(head.tellg());
    if (head.fail() || at > line.size()) continue;
    r.range = quoted(line, &at);
    r.encoding = quoted(line, &at);
    const std::string request = quoted(line, &at);
    double end = 0, length = 0;
    std::istringstream tail(line.substr(at));
    tail >> end >> length;
    if (tail.fail() || request.find(token) == std::string::npos) continue;
    r.started = end - length;
    requests.push_back(r);
  }
  return requests;
}

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace zemvo::testing::realserver
