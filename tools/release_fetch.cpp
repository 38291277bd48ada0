// zemvo-release fetch: downloads a file with the updater's downloader and the values of the
// update's task (10 connections, timeouts 5000/5000/10000 ms, stopWait 1000, blocks of
// 10240 bytes), so a publisher can see that a server serves the file in parts before users
// meet it. On a terminal a progress line on standard error, redrawn at most ten times a
// second; otherwise a plain line a second. Exit 0 after a complete file; otherwise 1 and one
// line naming the cause. The output file exists only when complete (the downloader writes
// "<output>.part" and renames it); an existing output is replaced. The output's bytes reach the
// disk before its name, and the name after; a second fetch to an output that a running one
// holds exits 1 ("the download is in use by another updater") and leaves it alone. Without
// --output the file is the address's last segment in the current folder, when that is a
// plain file name.
// A failed try is tried again 5 times, 1 s apart (the updater itself tries 999 times, 5 s
// apart; each connection counts its own tries), so a wrong address ends in seconds; what
// trying again cannot help (a certificate not trusted, a wrong host name, a redirect
// refused) ends the fetch at once, its cause in the line. A server that turns extra
// connections away is fetched with the connections it grants.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "downloader/engine.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/file_name.h"
#include "platform/system.h"
#include "platform/transfer.h"
#include "state/task_values.h"
#include "tools/release_command.h"

namespace zemvo::tools {
namespace {

const char kUsage[] =
    "fetch URL [--output=FILE] [--connections=N] [--speed-limit=BYTES_PER_S] [--proxy=MODE]";

// What the task's thread reports to the main thread.
struct FetchState {
  std::mutex mutex;
  std::condition_variable changed;
  bool over = false;
  downloader::TaskOutcome outcome;
};

FetchState& state() {
  static FetchState* shared = new FetchState;  // the task's thread may outlive main
  return *shared;
}

int onEvent(std::int32_t kind, std::intptr_t, std::int32_t, std::int32_t, std::intptr_t) {
  if (static_cast<EventKind>(kind) == EventKind::targetExists)
    return 2;  // replace an existing output, by the final rename
  if (static_cast<EventKind>(kind) == EventKind::taskOver) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().over = true;
    state().changed.notify_all();
  }
  return 0;
}

// A non-negative decimal number within [low, high], or -1.
long long numberOption(const std::string& text, long long low, long long high) {
  if (text.empty() || text.size() > 12) return -1;
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high ? value : -1;
}

std::string sizeText(std::int64_t bytes) {
  char buffer[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(buffer, sizeof buffer, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
  }
  return buffer;
}

std::string progressLine(std::int64_t done, std::int64_t total, double seconds) {
  const double speed = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  std::string line;
  char buffer[64];
  if (total > 0) {
    std::snprintf(buffer, sizeof buffer, "%5.1f%%  ",
                  100.0 * static_cast<double>(done) / static_cast<double>(total));
    line += buffer;
  }
  line += sizeText(done);
  if (total >= 0) line += " of " + sizeText(total);
  line += "  " + sizeText(static_cast<std::int64_t>(speed)) + "/s";
  if (total > 0 && speed > 0) {
    const auto left = static_cast<long long>(static_cast<double>(total - done) / speed);
    std::snprintf(buffer, sizeof buffer, "  %lld:%02lld left", left / 60, left % 60);
    line += buffer;
  }
  return line;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The default output: the last '/' segment of the address's path (without query or
// fragment), percent-decoded, when that is one plain file name (the updater's own rule,
// platform/file_name.h) that this system's names hold unchanged; nothing otherwise. A '\' is no
// separator in an address but is one in a Windows path, so a segment with one is refused, as
// are "." and "..".
std::optional<std::string> defaultOutput(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const std::size_t scheme = path.find("://");
  if (scheme != std::string::npos) path = path.substr(scheme + 3);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string name;
  for (std::size_t i = slash + 1; i < path.size(); ++i) {
    const int high = path[i] == '%' && i + 2 < path.size() ? hexDigit(path[i + 1]) : -1;
    const int low = high >= 0 ? hexDigit(path[i + 2]) : -1;
    if (low >= 0) {
      name += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      name += path[i];
    }
  }
  const std::optional<Text> asText = utf8ToCp936Exactly(name);
  if (name.empty() || !asText || !isPlainFileName(*asText)) return std::nullopt;
  return name;
}

int runFetch(const CommandArgs& args) {
  if (refuseUnknownOptions(args, "fetch", {"output", "connections", "speed-limit", "proxy"})) {
    return 2;
  }
  const std::optional<ProxyAccess> proxy = proxyOption(args, "fetch");
  if (!proxy) return 2;
  const CommandArgs urls = positionalArgs(args);
  const long long connections = numberOption(optionValue(args, "connections", "10"), 1, 16);
  const long long speedLimit = numberOption(optionValue(args, "speed-limit", "0"), 0, 2147483647LL);
  if (urls.size() != 1 || connections < 0 || speedLimit < 0) {
    std::fprintf(stderr, "usage: zemvo-release %s\n  (connections 1 to 16)\n", kUsage);
    return 2;
  }
  std::string output = optionValue(args, "output");
  if (!hasOption(args, "output")) {
    const std::optional<std::string> name = defaultOutput(urls[0]);
    if (!name) {
      std::fprintf(stderr,
                   "zemvo-release fetch: the address ends in no plain file name for this "
                   "folder; give --output=FILE\n");
      return 2;
    }
    output = *name;
  }

  // Each argument becomes a Text once, exactly: the address's characters then go out as the
  // transfer's percent-encoded UTF-8, the output through the wide API on Windows.
  const std::optional<Text> url = utf8ToCp936Exactly(urls[0]);
  const std::optional<Text> localPath = utf8ToCp936Exactly(output);
  if (!url || !localPath) {
    std::fprintf(stderr,
                 "zemvo-release fetch: the %s has a character that code page 936 cannot hold\n",
                 url ? "output name" : "address");
    return 2;
  }
  TaskParam param = defaultTaskParam();
  setUpdateTaskValues(param);
  param.remoteUrl = *url;
  param.localPath = *localPath;
  param.connectionCount = static_cast<std::int32_t>(connections);
  param.speedLimit = static_cast<std::int32_t>(speedLimit);
  param.eventRoutine = &onEvent;
  param.proxyAccess = *proxy;

  downloader::DownloaderSettings engine = downloader::defaultDownloaderSettings();
  engine.retryCount = 5;
  engine.retryInterval = std::chrono::seconds(1);
  engine.onOutcome = [](const downloader::TaskOutcome& outcome) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().outcome = outcome;
  };
  engine.transport = &platform::fetchRange;
  Download download;
  if (!downloader::addTaskWith(download, param, engine)) {
    std::fprintf(stderr,
                 "zemvo-release fetch: not a usable address (http, https or ftp with a host) "
                 "or output name (1 to 259 bytes)\n");
    return 1;
  }
  const bool terminal = platform::standardErrorIsTerminal();
  const auto start = std::chrono::steady_clock::now();
  auto lastLine = start;
  std::size_t drawn = 0;
  std::unique_lock<std::mutex> lock(state().mutex);
  while (!state().changed.wait_for(lock, std::chrono::milliseconds(100),
                                   [] { return state().over; })) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - start).count();
    const std::string line = progressLine(downloader::doneLength64(download),
                                          downloader::totalLength64(download), seconds);
    if (terminal) {
      std::fprintf(stderr, "\r%s%*s", line.c_str(),
                   static_cast<int>(drawn > line.size() ? drawn - line.size() : 0), "");
      drawn = line.size();
    } else if (now - lastLine >= std::chrono::seconds(1)) {
      std::fprintf(stderr, "%s\n", line.c_str());
      lastLine = now;
    }
  }
  const downloader::TaskOutcome outcome = state().outcome;
  lock.unlock();
  // The task's thread clears the handle and lets the task go right after kind 4; the
  // process ends only after that (milliseconds, seconds on a machine under heavy load;
  // bounded all the same). Past the bound a thread may still be inside libcurl or OpenSSL:
  // the process then ends at once, without the libraries' teardown at exit running under it.
  destroyDownload(download);
  if (!downloader::waitForDownloadThreads(std::chrono::seconds(60))) {
    std::fprintf(stderr, "zemvo-release fetch: the download's threads did not end\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (terminal && drawn > 0) std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn), "");
  if (!outcome.success()) {
    std::fprintf(stderr, "zemvo-release fetch: %s: %s\n", urls[0].c_str(), outcome.message.c_str());
    return 1;
  }
  std::fprintf(stderr, "zemvo-release fetch: %s: %lld bytes\n",
               platform::textToNative(outcome.target).c_str(),
               static_cast<long long>(outcome.total));
  return 0;
}

const ReleaseCommandRegistration registration{
    {"fetch", kUsage, runFetch,
     "downloads a file with the updater's downloader and task values; the output only when whole"}};

}  // namespace
}  // namespace zemvo::tools
