// zemvo-release verify: tells whether the updater would start a program file. The same
// verification as the updater's (Linux: the appended signature against the trust anchors;
// Windows: WinVerifyTrust and the signer chain), with the updater's built-in publisher and
// trust anchors unless the options name others. Prints the signer's name, and the signed
// version on a second line when the program names one.
#include <cstdio>
#include <optional>
#include <string>

#include "platform/codepage.h"
#include "platform/signature_file.h"
#include "tools/release_command.h"
#include "tools/signed_program.h"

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
  const std::optional<platform::SignaturePolicy> policy = signaturePolicyFrom(args, "verify");
  if (!policy) return 2;
  const platform::SignatureCheck check = platform::verifySignatureOfFile(files[0], *policy);
  if (check.verdict != platform::SignatureVerdict::verified) {
    std::fprintf(stderr, "zemvo-release verify: %s: %s\n", files[0].c_str(), check.reason.c_str());
    return 1;
  }
  std::printf("%s\n", platform::textToNative(check.signer).c_str());
  // The version the signature covers, which the updater compares with the notice's.
  if (!check.version.empty()) std::printf("version: %s\n", check.version.c_str());
  return 0;
}

const ReleaseCommandRegistration registration{
    {"verify", "verify [--publisher=NAME] [--trust-anchors=FILE] FILE", runVerify,
     "tells whether the updater would start a program file, and whose signature it carries"}};

}  // namespace
}  // namespace zemvo::tools
