// The parts of the Linux program signature's check, each judging one thing (docs/signing.md):
// the blob's form (signature_form_linux.cpp), the chain under the anchors
// (signature_chain_linux.cpp) and the signer's certificate and name
// (signature_signer_linux.cpp); signature_linux.cpp reads the file and runs them in order,
// signature_sign_linux.cpp appends a signature. Linux side of the platform layer only.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/owned.h"
#include "platform/program_file.h"

namespace zemvo::platform::signature {

constexpr std::string_view kMagic = "~Zemvo signature appended~\n";
constexpr std::uint64_t kLengthBytes = 8;
constexpr std::uint64_t kTrailerBytes = kLengthBytes + kMagic.size();
// The largest program read, the same bound as the update download's.
constexpr auto kMaxFileBytes = static_cast<std::uint64_t>(kLargestVerifiedProgram);
constexpr std::uint64_t kMaxSignatureBytes = std::uint64_t{64} << 10;  // 64 KiB

// A stack that owns its certificates.
inline void freeX509Stack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }

using BioPtr = Owned<BIO, BIO_free_all>;
using CmsPtr = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;
using StorePtr = Owned<X509_STORE, X509_STORE_free>;
using X509Ptr = Owned<X509, X509_free>;
using X509Stack = Owned<STACK_OF(X509), freeX509Stack>;
using KeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;

// Reads exactly count bytes at offset; false on an error or a short file.
bool readAt(int fd, std::uint64_t offset, void* into, std::size_t count);

// A byte range of a descriptor, read through a BIO (rangeBio) that marks a failed read.
struct Range {
  int fd;
  std::uint64_t position;
  std::uint64_t end;
  bool failed = false;
};
// A BIO reading range (which must outlive it); null when OpenSSL has no memory.
BioPtr rangeBio(Range* range);

enum class TrailerState { none, valid, malformed };
struct Trailer {
  TrailerState state = TrailerState::none;
  std::uint64_t contentBytes = 0;    // the signed program bytes before the signature
  std::uint64_t signatureBytes = 0;  // the DER signature's length
};
// Reads the trailer of a file of size bytes; false when it cannot be read.
bool readTrailer(int fd, std::uint64_t size, Trailer* trailer);

// OpenSSL's last error as a line, the error queue cleared.
std::string openSslError();

// ---- the blob's form ----

// Where the signer's issuer and serial number lie in the DER bytes.
struct SignerId {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// Before the signature is verified: a detached SignedData of one signer whose digest is
// SHA-256, -384 or -512. Empty when so, else what is wrong.
std::string shapeFault(CMS_ContentInfo* cms);
// After OpenSSL verified it: the one DER form of what was verified (docs/signing.md), the
// signer's key and digest giving the one encoding of its algorithms. *signerId is set.
std::string formFault(CMS_ContentInfo* cms, const std::string& der, EVP_PKEY* signerKey,
                      SignerId* signerId);
// Whether signerId is the leaf's issuer and serial number byte for byte.
bool namesLeaf(const SignerId& signerId, X509* leaf);

// ---- the chain ----

// The anchors' store; the count of certificates in it through *count.
StorePtr anchorStore(const std::string& pem, int* count);
// The leaf's chain to an anchor for code signing, with the carried certificates as
// intermediates; verified when every check holds, else the refusal.
SignatureCheck checkChain(X509_STORE* anchors, X509* leaf, STACK_OF(X509) * carried);

// ---- the signer ----

// The subject's one common name in code page 936, converted exactly, its whole length; null
// when there is none, more than one, one with a zero byte, or one that code page 936 cannot
// hold exactly.
Text commonName(X509* certificate);
// The leaf itself: an end entity (CA:FALSE) for code signing with digital signature.
bool isCodeSigningLeaf(X509* leaf);

}  // namespace zemvo::platform::signature
