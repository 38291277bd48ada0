/*
 * Ties the tests to the two servers through small files the servers leave in their state folders
 * and through control requests over plain HTTP. The port numbers come from those files once and
 * feed every URL built here. Log queries, stall releases and black holes share one helper that
 * sends its request through the platform's own transfer code. The expected bytes are computed
 * locally, so a test can check a download without asking the server.
 */
#include "tests/downloader/fault_server_client.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "platform/transfer.h"

#ifdef _WIN32
#include "tests/support/trust_test_ca_windows.h"
#endif

namespace zemvo::testing::servers {
namespace {

std::string dirOf(const char* variable, const char* fallback) {
  const char* dir = std::getenv(variable);
  // A variable that is set but empty counts as unset.
  return dir && *dir ? dir : fallback;
}

}  // namespace

std::string faultDir() { return dirOf("ZEMVO_FAULT_SERVER_DIR", "fault_server"); }
std::string ftpDir() { return dirOf("ZEMVO_FTP_SERVER_DIR", "ftp_server"); }

const Ports& ports() {
  // Filled on the first call and kept, so the servers must have written their files before then. A
  // missing or short file leaves the remaining ports 0.
  static const Ports p = [] {
    Ports out;
    std::ifstream fault(faultDir() + "/ports");
    fault >> out.http >> out.https >> out.untrusted >> out.otherName >> out.http6 >> out.https6;
    std::ifstream ftp(ftpDir() + "/ftp_port");
    ftp >> out.ftp >> out.ftp6;
    return out;
  }();
  return p;
}

std::string http() { return "http://127.0.0.1:" + std::to_string(ports().http); }
std::string https() { return "https://127.0.0.1:" + std::to_string(ports().https); }
std::string ftp() { return "ftp://127.0.0.1:" + std::to_string(ports().ftp); }

std::string content(int seed, std::int64_t first, std::int64_t count) {
  std::string out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = first; i < first + count; ++i) {
    // Each byte depends only on its position and the seed, so a range can start anywhere. With
    // seed 5, byte 300 is 13 + 5 + 44 * 31 = 1382, masked to 102. The first term alone would
    // repeat every 65536 bytes; the higher shifts break that.
    const std::int64_t base = (i >> 8) * 13 + (i >> 16) * 7 + (i >> 24) * 17 + seed;
    out += static_cast<char>((base + (i & 255) * 31) & 0xFF);
  }
  return out;
}

namespace {

// The fault server's answer to one of its own requests (/_log, /_release).
std::string askFaultServer(const std::string& pathAndQuery) {
  platform::TransferRequest request;
  request.url = Text(std::string_view(http() + pathAndQuery));
  std::string body;
  platform::TransferSink sink;
  sink.onHead = [](const platform::TransferHead&) { return true; };
  sink.onData = [&](const char* data, std::size_t size) {
    body.append(data, size);
    return true;
  };
  // The outcome is not reported: callers get whatever body arrived, possibly none.
  platform::fetchRange(request, sink, platform::TransferCancel{});
  return body;
}

}  // namespace

std::vector<std::string> requestLog(const std::string& key) {
  // The key enters the query unescaped, so tags must be URL-safe.
  const std::string body = askFaultServer("/_log?key=" + key);
  std::vector<std::string> lines;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string uniqueKey(const std::string& tag) {
  static const unsigned run = std::random_device{}();
  // Separates keys made within one clock tick.
  static std::atomic<int> count{0};
  return tag + "-" + std::to_string(run) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
         std::to_string(++count);
}

void releaseStalls(const std::string& key) { askFaultServer("/_release?key=" + key); }

// An answer without a leading number gives 0.
int openBlackHole() { return std::atoi(askFaultServer("/_blackhole").c_str()); }

void releaseBlackHole(int port) {
  askFaultServer("/_blackhole_release?port=" + std::to_string(port));
}

std::string ftpLog() {
  std::ifstream in(ftpDir() + "/ftp_log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool trustFaultAuthority() {
#ifdef _WIN32
  // Tried once per process; a failure is remembered too.
  static const bool trusted = testing::trustTestAuthority(faultDir() + "/ca.der");
  return trusted;
#else
  return true;
#endif
}

}  // namespace zemvo::testing::servers
