// The hand-over with the program signature: the publisher setting names the signer that a
// started program must carry, the trust anchors setting what its chain must reach (Linux).
#include "delivery/hand_over.h"

#include "state/settings.h"

namespace zemvo {
namespace {

platform::SignatureCheck checkSignature(const platform::ProgramFile& file) {
  platform::SignaturePolicy policy;
  policy.publisher = settings().publisher;
  policy.trustAnchorsPem = settings().trustAnchorsPem;
  return platform::verifyProgramSignature(file, policy);
}

}  // namespace

void handOver() { handOverCheckedBy(handOverProgramPath(), checkSignature); }

void handOverDownload(const Text& downloaded, const Text& target) {
  handOverDownloadCheckedBy(downloaded, target, checkSignature);
}

}  // namespace zemvo
