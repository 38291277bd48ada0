#include "tests/http/recording_client.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

#include "http/request.h"

namespace zemvo::testing {

std::string serverDir() {
  const char* dir = std::getenv("ZEMVO_HTTP_SERVER_DIR");
  return dir && *dir ? dir : "http_server";
}

const ServerPorts& serverPorts() {
  static const ServerPorts ports = [] {
    ServerPorts p;
    std::ifstream in(serverDir() + "/ports");
    in >> p.http >> p.https >> p.untrusted >> p.http6 >> p.https6;
    return p;
  }();
  return ports;
}

std::string freshToken(const std::string& name) {
  static const std::string run = [] {
    std::random_device device;
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    // Mixing in the clock keeps runs apart even where random_device repeats its sequence; the
    // counter below separates calls within one run.
    return std::to_string(device() ^ static_cast<unsigned>(ticks));
  }();
  static std::atomic<int> counter{0};
  return name + "-" + run + "-" + std::to_string(counter.fetch_add(1));
}

std::string httpBase() { return "http://127.0.0.1:" + std::to_string(serverPorts().http); }
std::string httpsBase() { return "https://127.0.0.1:" + std::to_string(serverPorts().https); }

Answer send(std::string bytes) { return {"send", std::move(bytes)}; }

void script(const std::string& token, const std::vector<Answer>& answers) {
  std::string body;
  for (const Answer& a : answers) {
    // The size counts only the bytes after the newline: send("hello") becomes "send 5", a newline,
    // then "hello".
    body += a.action + " " + std::to_string(a.bytes.size()) + "\n" + a.bytes;
  }
  Text cookies = Text::emptyString();  // keeps the platform's cookie store out of it
  Bytes postBytes(body);
  requestPage(Text(httpBase() + "/_script/" + token), 1, {}, &cookies, nullptr, nullptr, nullptr,
              false, &postBytes);
}

std::vector<std::string> recordedRequests(const std::string& token) {
  Text cookies = Text::emptyString();
  Bytes all = requestPage(Text(httpBase() + "/_record/" + token), 0, {}, &cookies);
  std::string data(all.view());
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) break;
    size_t length = std::stoul(data.substr(pos, nl - pos));
    out.push_back(data.substr(nl + 1, length));
    // Steps over the block by its length, not by searching: in "3\nabc2\nhi", pos goes from 0 to
    // 5, where "2" starts.
    pos = nl + 1 + length;
  }
  return out;
}

void releaseSilentAnswers(const std::string& token) {
  Text cookies = Text::emptyString();
  requestPage(Text(httpBase() + "/_release/" + token), 0, {}, &cookies);
}

WireRequest parseRequest(const std::string& bytes) {
  WireRequest r;
  size_t end = bytes.find("\r\n\r\n");
  // Without a blank line, end is npos, so everything counts as head and the body stays empty.
  std::string head = bytes.substr(0, end);
  r.body = end == std::string::npos ? "" : bytes.substr(end + 4);
  size_t pos = 0;
  bool first = true;
  while (pos <= head.size()) {
    size_t nl = head.find("\r\n", pos);
    if (nl == std::string::npos) nl = head.size();
    std::string line = head.substr(pos, nl - pos);
    if (first) {
      r.requestLine = line;
      first = false;
    } else {
      r.lines.push_back(line);
    }
    pos = nl + 2;
  }
  return r;
}

std::string headerName(const std::string& line) {
  std::string name = line.substr(0, line.find(':'));
  for (char& c : name) {
    // Changes ASCII letters only, so the locale has no effect.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

const std::vector<std::string>& transportHeaderNames() {
  // The same two on both: libcurl and WinINet (as Wine runs it) add nothing else.
  static const std::vector<std::string> names{"host", "content-length"};
  return names;
}

}  // namespace zemvo::testing
