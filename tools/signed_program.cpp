// The signature policy of the tool's commands.
#include "tools/signed_program.h"

#include <cstdio>

#include "platform/convert.h"
#include "state/settings.h"

namespace zemvo::tools {

std::optional<platform::SignaturePolicy> signaturePolicyFrom(const CommandArgs& args,
                                                             const char* command) {
  platform::SignaturePolicy policy;
  policy.publisher = settings().publisher;
  if (hasOption(args, "publisher")) {
    const std::optional<Text> publisher = utf8ToCp936Exactly(optionValue(args, "publisher"));
    if (!publisher) {
      std::fprintf(stderr,
                   "zemvo-release %s: the publisher has a character that code page 936 cannot "
                   "hold\n",
                   command);
      return std::nullopt;
    }
    policy.publisher = *publisher;
  }
  policy.trustAnchorsPem = hasOption(args, "trust-anchors")
                               ? readTrustAnchorsFile(optionValue(args, "trust-anchors"))
                               : settings().trustAnchorsPem;
  return policy;
}

}  // namespace zemvo::tools
