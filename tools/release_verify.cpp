// zemvo-release verify: tells whether the updater would start a program file. The same
// verification as the updater's (Linux: the appended signature against the trust anchors;
// Windows: WinVerifyTrust and the signer chain), with the updater's built-in publisher and
// trust anchors unless the options name others.
#include <cstdio>
#include <optional>
#include <string>

#include "platform/signature_file.h"
#include "state/settings.h"
#include "text/convert.h"
#include "tools/release_command.h"

namespace zemvo::tools {
namespace {

int runVerify(const CommandArgs& args) {
  const CommandArgs files = positionalArgs(args);
  if (refuseUnknownOptions(args, "verify", {"publisher", "trust-anchors"})) return 2;
  if (files.size() != 1) {
    std::fputs("usage: zemvo-release verify [--publisher=NAME] [--trust-anchors=FILE] FILE\n",
               stderr);
    return 2;
  }
  platform::SignaturePolicy policy;
  policy.publisher = settings().publisher;
  if (hasOption(args, "publisher")) {
    const std::optional<Text> publisher = utf8ToGbkExactly(optionValue(args, "publisher"));
    if (!publisher) {
      std::fputs(
          "zemvo-release verify: the publisher has a character that code page 936 "
          "cannot hold\n",
          stderr);
      return 2;
    }
    policy.publisher = *publisher;
  }
  policy.trustAnchorsPem = hasOption(args, "trust-anchors")
                               ? readTrustAnchorsFile(optionValue(args, "trust-anchors"))
                               : settings().trustAnchorsPem;
  const platform::SignatureCheck check = platform::verifySignatureOfFile(files[0], policy);
  if (check.verdict != platform::SignatureVerdict::verified) {
    std::fprintf(stderr, "zemvo-release verify: %s: %s\n", files[0].c_str(), check.reason.c_str());
    return 1;
  }
  std::printf("%s\n", platform::textToNative(check.signer).c_str());
  return 0;
}

const ReleaseCommandRegistration registration{
    {"verify", "verify [--publisher=NAME] [--trust-anchors=FILE] FILE", runVerify,
     "tells whether the updater would start a program file, and whose signature it carries"}};

}  // namespace
}  // namespace zemvo::tools
