// The rules the Windows signature check applies after WinVerifyTrust, beside the chain's
// status in signature_windows.cpp (docs/signing.md): the form of the PE certificate table,
// the digests, the signer's usage and its one common name. Windows side of the platform
// layer only.
#pragma once

#include <windows.h>
// After windows.h, which they build on.
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdint>
#include <string>

#include "text/text.h"

namespace zemvo::platform::signature {

// Empty when the PE certificate table holds exactly one entry, a SignedData that fills it
// up to the zero padding to 8 bytes, and the table ends the file of size bytes; else what
// is wrong. Bytes beyond the SignedData lie outside the Authenticode hash and would run
// unverified in an overlay.
std::string certificateTableFault(HANDLE file, std::uint64_t size);
// Empty when the signer's digest and the program's image digest are SHA-256, -384 or -512.
std::string digestFault(const CRYPT_PROVIDER_DATA& provider, const CRYPT_PROVIDER_SGNR& signer);
// The certificate's extended key usage extension includes code signing.
bool hasCodeSigningUsage(PCCERT_CONTEXT certificate);
// The subject's one common name, its whole length, in code page 936; null when there is
// none, more than one, or one with a zero character. No other field stands in for it.
Text signerCommonName(PCCERT_CONTEXT certificate);

}  // namespace zemvo::platform::signature
