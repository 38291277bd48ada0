// zemvo-release check: fetches a notice with the updater's own request and says what the
// updater would read from it and do.
#include <cstdio>
#include <string>

#include "http/request.h"
#include "tools/notice_block.h"
#include "tools/release_command.h"

namespace zemvo::tools {
namespace {

int runCheck(const CommandArgs& args) {
  const CommandArgs urls = positionalArgs(args);
  if (urls.size() != 1) {
    std::fputs("zemvo-release check: give one URL\n", stderr);
    return 2;
  }
  const Bytes page = requestPage(Text(urls[0]));
  if (page.empty()) {
    std::fprintf(stderr, "zemvo-release check: no page from %s (the updater reads no field)\n",
                 urls[0].c_str());
  }
  const std::string report =
      describeNotice(std::string(page.view()), optionValue(args, "installed"));
  std::fwrite(report.data(), 1, report.size(), stdout);
  // Whether the address answers a range request needs the downloader's transfer layer,
  // which this build does not have yet.
  std::fputs("range request: not checked (no transfer layer in this build)\n", stdout);
  return 0;
}

const ReleaseCommandRegistration kCheck({
    "check",
    "check URL [--installed=VER]",
    runCheck,
});

}  // namespace
}  // namespace zemvo::tools
