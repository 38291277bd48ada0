// zemvo-release check: fetches a notice with the updater's own request and says what the
// updater would read from it and do.
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "http/request.h"
#include "platform/transfer.h"
#include "tools/notice_block.h"
#include "tools/release_command.h"

namespace zemvo::tools {
namespace {

// Asks the address for its first byte, as the downloader asks for a part, and says whether a
// 206 with that range came. Only the answer's head is read.
std::string rangeReport(const Text& address, const ProxyAccess& proxy) {
  if (address.empty()) return "range request: no address to ask\n";
  platform::TransferRequest request;
  request.url = address;
  request.access = proxy;
  request.offset = 0;
  request.length = 1;
  platform::TransferHead head;
  bool headSeen = false;  // onHead's copy; otherwise the outcome's head, as far as it came
  platform::TransferSink sink;
  sink.onHead = [&](const platform::TransferHead& answer) {
    head = answer;
    headSeen = true;
    return false;  // the head tells it; no body is fetched
  };
  sink.onData = [](const char*, std::size_t) { return false; };
  const platform::TransferCancel cancel;
  const platform::TransferOutcome outcome = platform::fetchRange(request, sink, cancel);
  if (!headSeen) head = outcome.head;
  if (head.status == 206 && head.partial) {
    return "range request: yes (206 for bytes=0-0, file size " + std::to_string(head.totalSize) +
           ")\n";
  }
  if (head.status >= 200 && head.status < 300) {
    return "range request: no (" + std::to_string(head.status) + " with the whole file)\n";
  }
  if (head.status != 0) {
    return "range request: no (the answer was " + std::to_string(head.status) + ")\n";
  }
  return "range request: no answer (" + outcome.error + ")\n";
}

int runCheck(const CommandArgs& args) {
  if (refuseUnknownOptions(args, "check", {"installed", "proxy"})) return 2;
  const CommandArgs urls = positionalArgs(args);
  if (urls.size() != 1) {
    std::fputs("zemvo-release check: give one URL\n", stderr);
    return 2;
  }
  const std::optional<ProxyAccess> proxy = proxyOption(args, "check");
  if (!proxy) return 2;
  PageFailure failure;
  const Bytes page = requestPage(Text(urls[0]), 0, {}, nullptr, nullptr, nullptr, nullptr, false,
                                 nullptr, nullptr, nullptr, kNoticeBodyLimit, &failure, *proxy);
  if (page.empty()) {
    std::fprintf(stderr, "zemvo-release check: no page from %s: %s (the updater reads no field)\n",
                 urls[0].c_str(), failure.reason.empty() ? "empty" : failure.reason.c_str());
  }
  const std::string report =
      describeNotice(std::string(page.view()), optionValue(args, "installed"));
  std::fwrite(report.data(), 1, report.size(), stdout);
  const std::string range = rangeReport(describedAddress(std::string(page.view())), *proxy);
  std::fwrite(range.data(), 1, range.size(), stdout);
  return 0;
}

const ReleaseCommandRegistration kCheck({
    "check",
    "check URL [--installed=VER] [--proxy=MODE]",
    runCheck,
    "fetches a notice with the updater's own request and says what the updater would read and do",
});

}  // namespace
}  // namespace zemvo::tools
