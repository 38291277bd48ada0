// The Linux program signature: the program's bytes, a detached CMS SignedData over exactly
// those bytes (DER), and a trailer of the signature's length (8 bytes, little-endian) and
// the magic line "~Zemvo signature appended~\n" (docs/signing.md). Verified with OpenSSL
// from the open descriptor (pread only; the bytes are streamed, never loaded at once),
// against the trust anchors alone: no system store is consulted. This file reads the file
// and runs the parts in order: the blob's form, the signature over the bytes, the chain, the
// signer (signature_parts_linux.h).
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/signature_parts_linux.h"
#include "platform/linux/signature_version_linux.h"
#include "platform/program_file.h"
#include "platform/signature_file.h"

namespace zemvo::platform {
namespace signature {
namespace {

// The BIO's read callback: it hands out at most size bytes from the range's position and moves
// that position itself. With position 4000, end 4100 and size 1024, count is 100, and the next
// call returns 0. A short pread is passed on as it is, since a BIO reader asks again.
int rangeRead(BIO* bio, char* into, int size) {
  auto* range = static_cast<Range*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  // Returning 0 at end is how OpenSSL learns that the content is over, so the digest covers the
  // program's bytes and not the signature behind them.
  if (range == nullptr || size <= 0 || range->position >= range->end) return 0;
  const std::uint64_t left = range->end - range->position;
  const std::size_t count = left < static_cast<std::uint64_t>(size)
                                ? static_cast<std::size_t>(left)
                                : static_cast<std::size_t>(size);
  ssize_t n;
  do {
    n = ::pread(range->fd, into, count, static_cast<off_t>(range->position));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {  // the file shrank or cannot be read: not the bytes that were measured
    // The flag outlives the OpenSSL call that ran this read, which lets verifyDescriptor and
    // appendSignature tell a read fault from a cryptographic one.
    range->failed = true;
    return -1;
  }
  range->position += static_cast<std::uint64_t>(n);
  return static_cast<int>(n);
}

long rangeCtrl(BIO* bio, int command, long, void*) {
  auto* range = static_cast<Range*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_EOF:
      return range == nullptr || range->position >= range->end ? 1 : 0;
    case BIO_CTRL_FLUSH:
      // Nothing is buffered here, so a flush has nothing to do and succeeds.
      return 1;
    default:
      return 0;
  }
}

int rangeCreate(BIO* bio) {
  // OpenSSL refuses reads on a BIO not marked as initialised. The range is attached only later, in
  // rangeBio, which is why the callbacks accept null data.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* rangeMethod() {
  // Built once on first use, with the language making that thread-safe, then shared by every range
  // BIO and kept for the life of the process. A null result is kept as well.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zemvo file range");
    if (m != nullptr) {
      BIO_meth_set_read(m, rangeRead);
      BIO_meth_set_ctrl(m, rangeCtrl);
      BIO_meth_set_create(m, rangeCreate);
    }
    return m;
  }();
  return method;
}

// A stack of certificates owned elsewhere.
void freeX509StackOnly(STACK_OF(X509) * s) { sk_X509_free(s); }
using X509ShallowStack = Owned<STACK_OF(X509), freeX509StackOnly>;

}  // namespace

bool readAt(int fd, std::uint64_t offset, void* into, std::size_t count) {
  auto* bytes = static_cast<unsigned char*>(into);
  while (count > 0) {
    const ssize_t n = ::pread(fd, bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended while bytes were still wanted, so a short file counts as a
    // failure, with into possibly partly filled.
    if (n <= 0) return false;
    bytes += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

BioPtr rangeBio(Range* range) {
  const BIO_METHOD* method = rangeMethod();
  if (method == nullptr) return nullptr;
  BioPtr bio(BIO_new(method));
  // The BIO only borrows range: no destroy callback is registered, so the caller can still read
  // range->failed after OpenSSL is done.
  if (bio) BIO_set_data(bio.get(), range);
  return bio;
}

// The result says only whether the file could be read; what was found is in trailer->state. An
// unsigned file therefore returns true with state none and both lengths 0.
bool readTrailer(int fd, std::uint64_t size, Trailer* trailer) {
  *trailer = Trailer();
  // Besides being too short for a trailer, such a size would make the subtraction below wrap
  // around.
  if (size < kTrailerBytes) return true;
  unsigned char tail[kTrailerBytes];
  if (!readAt(fd, size - kTrailerBytes, tail, sizeof tail)) return false;
  if (std::memcmp(tail + kLengthBytes, kMagic.data(), kMagic.size()) != 0) return true;
  std::uint64_t length = 0;
  // Lowest byte first: 2C 01 followed by six zero bytes gives 0x2C | 0x01 << 8 = 300.
  for (std::uint64_t i = 0; i < kLengthBytes; ++i) length |= std::uint64_t{tail[i]} << (8 * i);
  // Set before the bounds check, so that its early return leaves a file with the magic but an
  // impossible length as malformed, not as unsigned.
  trailer->state = TrailerState::malformed;
  if (length == 0 || length > kMaxSignatureBytes || length > size - kTrailerBytes) return true;
  trailer->state = TrailerState::valid;
  trailer->signatureBytes = length;
  // The trailer is 35 bytes (8 + 27), so a file of 10035 bytes with length 2000 has 8000 content
  // bytes. The check above keeps this from going below zero.
  trailer->contentBytes = size - kTrailerBytes - length;
  return true;
}

std::string openSslError() {
  const unsigned long code = ERR_peek_last_error();
  std::string text;
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;
  }
  ERR_clear_error();
  return text;
}

}  // namespace signature

namespace {

using namespace signature;

SignatureCheck verifyDescriptor(int fd, const SignaturePolicy& policy) {
  struct stat info {};
  // A size of zero or less is refused before the cast to unsigned below.
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
    return refusedSignature(SignatureVerdict::unreadable);
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxFileBytes)
    return refusedSignature(SignatureVerdict::unreadable, "larger than 1 GiB");
  Trailer trailer;
  if (!readTrailer(fd, size, &trailer)) return refusedSignature(SignatureVerdict::unreadable);
  if (trailer.state == TrailerState::none) return refusedSignature(SignatureVerdict::noSignature);
  if (trailer.state == TrailerState::malformed) {
    return refusedSignature(SignatureVerdict::badSignature,
                            "the trailer's length is out of bounds");
  }

  // readTrailer has capped this length at 64 KiB, so the file cannot ask for a large allocation.
  std::string der(trailer.signatureBytes, '\0');
  if (!readAt(fd, trailer.contentBytes, der.data(), der.size())) {
    return refusedSignature(SignatureVerdict::unreadable);
  }
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
  // d2i moves cursor past what it parsed; stopping short of the end means extra bytes behind the
  // structure.
  if (!cms || cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    ERR_clear_error();
    return refusedSignature(SignatureVerdict::badSignature, "not a CMS structure");
  }
  // Must come first: the later uses of signer 0, in formFault and at the end of this function,
  // rely on there being exactly one.
  const std::string shape = shapeFault(cms.get());
  if (!shape.empty()) return refusedSignature(SignatureVerdict::badSignature, shape);

  int anchorCount = 0;
  StorePtr anchors = anchorStore(policy.trustAnchorsPem, &anchorCount);
  if (!anchors) return refusedSignature(SignatureVerdict::unreadable, "out of memory");

  // The signature over the bytes before it; the signer's chain is checked below, so that
  // its faults get their own verdicts.
  Range range{fd, 0, trailer.contentBytes};
  BioPtr content = rangeBio(&range);
  if (!content) return refusedSignature(SignatureVerdict::unreadable, "out of memory");
  // CMS_BINARY keeps OpenSSL from translating line endings, which would change the digest of a
  // program file.
  const int matches = CMS_verify(cms.get(), nullptr, anchors.get(), content.get(), nullptr,
                                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
  const std::string verifyError = openSslError();
  // Tested before matches, because a failed read also makes CMS_verify fail and would otherwise be
  // reported as a bad signature.
  if (range.failed)
    return refusedSignature(SignatureVerdict::unreadable, "the file changed while read");
  if (matches != 1) return refusedSignature(SignatureVerdict::badSignature, verifyError);

  // Filled in by the successful CMS_verify above. The certificates still belong to cms, so only
  // the stack is freed.
  X509ShallowStack signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) != 1) {
    return refusedSignature(SignatureVerdict::badSignature, "the signer's certificate is missing");
  }
  X509* leaf = sk_X509_value(signers.get(), 0);
  SignerId signerId;
  // signerId points into der, which must stay alive and unchanged until namesLeaf has compared it.
  const std::string fault = formFault(cms.get(), der, X509_get0_pubkey(leaf), &signerId);
  if (!fault.empty()) return refusedSignature(SignatureVerdict::badSignature, fault);
  if (!namesLeaf(signerId, leaf)) {
    return refusedSignature(SignatureVerdict::badSignature,
                            "the signer is not named exactly as its certificate names it");
  }
  const Text signer = commonName(leaf);
  auto named = [&signer](SignatureCheck check) {
    check.signer = signer;
    return check;
  };

  // Decided only now, so that a damaged signature is reported as such even when no anchors are
  // set.
  if (anchorCount == 0) {
    return named(refusedSignature(SignatureVerdict::untrustedChain, "no trust anchors are set"));
  }
  // Unlike CMS_get0_signers, this call gives references of its own, so the owning stack type is
  // needed.
  X509Stack carried(CMS_get1_certs(cms.get()));
  const SignatureCheck chain = checkChain(anchors.get(), leaf, carried.get());
  if (chain.verdict != SignatureVerdict::verified) return named(chain);
  if (!isCodeSigningLeaf(leaf)) return named(refusedSignature(SignatureVerdict::notCodeSigning));
  // A certificate without a usable common name is refused before the comparison, so an empty
  // policy.publisher matches nobody.
  if (signer.isNull() || signer.empty() || !(signer == policy.publisher)) {
    return named(refusedSignature(SignatureVerdict::otherPublisher));
  }
  SignatureCheck check;
  check.verdict = SignatureVerdict::verified;
  check.signer = signer;
  check.version = signedVersion(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0));
  return check;
}

}  // namespace

SignatureCheck verifyProgramSignature(const ProgramFile& file, const SignaturePolicy& policy) {
  if (!file.isOpen()) return refusedSignature(SignatureVerdict::unreadable);
  return verifyDescriptor(static_cast<int>(file.nativeHandle()), policy);
}

SignatureCheck verifySignatureOfFile(const std::string& nativePath, const SignaturePolicy& policy) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; verifyDescriptor
  // then refuses it as not a regular file.
  Descriptor fd(::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return refusedSignature(SignatureVerdict::unreadable, std::strerror(errno));
  return verifyDescriptor(fd.get(), policy);
}

}  // namespace zemvo::platform
