// The program's version in its Linux signature (docs/signing.md): one signed attribute of
// the one signer, type 2.25.186036784281234821042480450275246241907 (an OID made from a
// UUID), whose one value is a UTF8String of printable ASCII, at most kLongestSignedVersion
// bytes. Being a signed attribute, the signer's signature covers it as it covers the
// digest of the program's bytes. Linux side of the platform layer only.
#pragma once

#include <openssl/cms.h>

#include <string>

#include "text/text.h"

namespace zemvo::platform::signature {

// Whether version can be signed: 1 to kLongestSignedVersion bytes of printable ASCII
// (0x21 to 0x7E).
bool isSignableVersion(const std::string& version);

// Adds the version attribute to a signer that is not signed yet; false (error set) when it
// cannot be added.
bool addSignedVersion(CMS_SignerInfo* signer, const std::string& version, std::string* error);

// The version that a signer's signed attributes name: the empty Text when they name none, or
// name it other than in the one form (two attributes, two values, another type, other bytes).
Text signedVersion(CMS_SignerInfo* signer);

}  // namespace zemvo::platform::signature
