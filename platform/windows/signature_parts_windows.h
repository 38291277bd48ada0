// The rules the Windows signature check applies after WinVerifyTrust, beside the chain's
// status in signature_windows.cpp (docs/signing.md): the form of the PE certificate table,
// the digests, the signer's usage and its one common name. Windows side of the platform
// layer only.
#pragma once

#include <windows.h>
// After windows.h, which they build on.
#include <wincrypt.h>
#include <wintrust.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/der_reader.h"
#include "platform/program_file.h"
#include "text/text.h"

namespace zemvo::platform::signature {

// Empty when the PE certificate table holds exactly one entry, a SignedData that fills it
// up to the zero padding to 8 bytes, and the table ends the file of size bytes; else what
// is wrong. Bytes beyond the SignedData lie outside the Authenticode hash and would run
// unverified in an overlay.
// *signedData gets the entry's SignedData (its ContentInfo, DER) when the table is whole.
std::string certificateTableFault(HANDLE file, std::uint64_t size, std::string* signedData);
// Empty when the SignedData (contentInfo) ties its one signer to the program: the
// SpcIndirectData's image digest is imageDigest (the one WinVerifyTrust matched against the
// file), the signed messageDigest attribute is the digest of that content, the signer is
// named by signer's issuer and serial number, and its signature over the signed attributes
// verifies with signer's key. Else what is wrong.
std::string signedContentFault(const der::Bytes& contentInfo, PCCERT_CONTEXT signer,
                               const der::Bytes& imageDigest);
// The chain the platform built, leaf first, judged by the project's own policy, the same as
// the Linux side's: every key RSA of at least 2048 bits or EC on P-256, P-384 or P-521; no
// certificate below the root signed with anything but SHA-256, -384 or -512 (RSA PKCS #1
// v1.5 or ECDSA); every authority's extended key usage, where it has one, allows code
// signing; the leaf an end entity (no CA:TRUE, no certificate signing) whose key usage is
// present with digital signature; no certificate of it in the Disallowed store (the user's
// or the machine's). Verified, or the refusal.
SignatureCheck chainPolicy(const CERT_SIMPLE_CHAIN& chain);

// The fields of a certificate's DER bytes that the checks compare, each whole (tag, length
// and content). False when the bytes are not a certificate of that form.
struct CertificateFields {
  der::Bytes serialNumber;
  der::Bytes issuer;
  der::Bytes signatureAlgorithm;  // the issuer's signature algorithm, outside the TBS part
  der::Bytes extensions;          // the content of the Extensions SEQUENCE; empty when none
};
bool readCertificate(PCCERT_CONTEXT certificate, CertificateFields* fields);

enum class KeyKind { other, rsa, ec };
struct PublicKeySize {
  KeyKind kind = KeyKind::other;
  std::size_t bits = 0;  // RSA: the modulus's; EC: the named curve's (256, 384 or 521)
};
PublicKeySize publicKeySize(PCCERT_CONTEXT certificate);
// Empty when the signer's digest and the program's image digest are SHA-256, -384 or -512.
std::string digestFault(const CRYPT_PROVIDER_DATA& provider, const CRYPT_PROVIDER_SGNR& signer);
// The certificate's extended key usage extension includes code signing.
bool hasCodeSigningUsage(PCCERT_CONTEXT certificate);
// The subject's one common name, its whole length, converted exactly to code page 936; null
// when there is none, more than one, one with a zero character, or one that code page 936
// cannot hold exactly. No other field stands in for it.
Text signerCommonName(PCCERT_CONTEXT certificate);

}  // namespace zemvo::platform::signature
