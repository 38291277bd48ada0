// The hand-over with the program signature: the publisher setting names the signer that a
// started program must carry, the trust anchors setting what its chain must reach (Linux),
// and the notice's version the version its signature must name.
#include "delivery/hand_over.h"

#include <string>

#include "platform/signature_file.h"
#include "state/settings.h"
#include "state/state.h"
#include "text/version_number.h"

namespace zemvo {
namespace {

platform::SignatureCheck checkSignature(const platform::ProgramFile& file) {
  platform::SignaturePolicy policy;
  policy.publisher = settings().publisher;
  policy.trustAnchorsPem = settings().trustAnchorsPem;
  return promisedVersionCheck(platform::verifyProgramSignature(file, policy),
                              updaterState.releaseVersion);
}

}  // namespace

platform::SignatureCheck promisedVersionCheck(const platform::SignatureCheck& check,
                                              const Text& promised) {
  if (check.verdict != platform::SignatureVerdict::verified) return check;
  if (check.version.empty()) {
    platform::SignatureCheck refused =
        platform::refusedSignature(platform::SignatureVerdict::otherVersion, "no signed version");
    refused.signer = check.signer;
    return refused;
  }
  if (promised.empty() || !sameVersion(check.version, promised)) {
    platform::SignatureCheck refused = platform::refusedSignature(
        platform::SignatureVerdict::otherVersion,
        "signed as " + std::string(check.version.view()) + ", the notice promises " +
            (promised.empty() ? "none" : std::string(promised.view())));
    refused.signer = check.signer;
    refused.version = check.version;
    return refused;
  }
  return check;
}

void handOver() { handOverCheckedBy(handOverProgramPath(), checkSignature); }

void handOverDownload(const Text& downloaded, const Text& target) {
  handOverDownloadCheckedBy(downloaded, target, checkSignature);
}

}  // namespace zemvo
