// The names and reason lines of the signature verdicts, shared by both platforms.
#include "platform/program_file.h"
#include "platform/signature_file.h"

namespace zemvo::platform {

const char* signatureVerdictName(SignatureVerdict verdict) {
  switch (verdict) {
    case SignatureVerdict::verified:
      return "verified";
    case SignatureVerdict::unreadable:
      return "unreadable";
    case SignatureVerdict::noSignature:
      return "noSignature";
    case SignatureVerdict::badSignature:
      return "badSignature";
    case SignatureVerdict::untrustedChain:
      return "untrustedChain";
    case SignatureVerdict::notCodeSigning:
      return "notCodeSigning";
    case SignatureVerdict::otherPublisher:
      return "otherPublisher";
    case SignatureVerdict::expired:
      return "expired";
    case SignatureVerdict::otherVersion:
      return "otherVersion";
  }
  return "unknown";
}

const char* signatureVerdictReason(SignatureVerdict verdict) {
  switch (verdict) {
    case SignatureVerdict::verified:
      return "";
    case SignatureVerdict::unreadable:
      return "not a readable program file";
    case SignatureVerdict::noSignature:
      return "no signature";
    case SignatureVerdict::badSignature:
      return "signature does not match the bytes";
    case SignatureVerdict::untrustedChain:
      return "chain not trusted";
    case SignatureVerdict::notCodeSigning:
      return "not a code-signing certificate";
    case SignatureVerdict::otherPublisher:
      return "other publisher";
    case SignatureVerdict::expired:
      return "expired";
    case SignatureVerdict::otherVersion:
      return "not the version the notice promised";
  }
  return "unknown";
}

// The signer stays empty here; a caller that knows the name sets it on the result.
SignatureCheck refusedSignature(SignatureVerdict verdict, const std::string& detail) {
  SignatureCheck check;
  check.verdict = verdict;
  check.reason = signatureVerdictReason(verdict);
  // With expired and the detail "leaf" the reason becomes "expired: leaf"; without a detail it
  // stays "expired", with no dangling colon.
  if (!detail.empty()) check.reason += ": " + detail;
  return check;
}

}  // namespace zemvo::platform
