// The Linux program signature: the program's bytes, a detached CMS SignedData over exactly
// those bytes (DER), and a trailer of the signature's length (8 bytes, little-endian) and
// the magic line "~Zemvo signature appended~\n" (docs/signing.md). Verified with OpenSSL
// from the open descriptor (pread only; the bytes are streamed, never loaded at once),
// against the trust anchors alone: no system store is consulted.
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/program_file.h"
#include "platform/signature_file.h"

namespace zemvo::platform {
namespace {

constexpr std::string_view kMagic = "~Zemvo signature appended~\n";
constexpr std::uint64_t kLengthBytes = 8;
constexpr std::uint64_t kTrailerBytes = kLengthBytes + kMagic.size();
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;        // 1 GiB
constexpr std::uint64_t kMaxSignatureBytes = std::uint64_t{64} << 10;  // 64 KiB
constexpr std::size_t kMaxPemBytes = std::size_t{1} << 20;

struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct X509StackFree {  // a stack that owns its certificates
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct X509StackShallowFree {  // a stack of certificates owned elsewhere
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, StoreCtxFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using X509Stack = std::unique_ptr<STACK_OF(X509), X509StackFree>;
using X509ShallowStack = std::unique_ptr<STACK_OF(X509), X509StackShallowFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// A descriptor this file opened itself.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Reads exactly count bytes at offset; false on an error or a short file.
bool readAt(int fd, std::uint64_t offset, void* into, std::size_t count) {
  auto* bytes = static_cast<unsigned char*>(into);
  while (count > 0) {
    const ssize_t n = ::pread(fd, bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// ---- a BIO source over a byte range of a descriptor -----------------------------------------

struct Range {
  int fd;
  std::uint64_t position;
  std::uint64_t end;
  bool failed = false;
};

int rangeRead(BIO* bio, char* into, int size) {
  auto* range = static_cast<Range*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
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
      return 1;
    default:
      return 0;
  }
}

int rangeCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* rangeMethod() {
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

// A BIO reading range (which must outlive it); null when OpenSSL has no memory.
BioPtr rangeBio(Range* range) {
  const BIO_METHOD* method = rangeMethod();
  if (method == nullptr) return nullptr;
  BioPtr bio(BIO_new(method));
  if (bio) BIO_set_data(bio.get(), range);
  return bio;
}

// ---- the trailer ---------------------------------------------------------------------------

enum class TrailerState { none, valid, malformed };

struct Trailer {
  TrailerState state = TrailerState::none;
  std::uint64_t contentBytes = 0;    // the signed program bytes before the signature
  std::uint64_t signatureBytes = 0;  // the DER signature's length
};

// Reads the trailer of a file of size bytes; false when it cannot be read.
bool readTrailer(int fd, std::uint64_t size, Trailer* trailer) {
  *trailer = Trailer();
  if (size < kTrailerBytes) return true;
  unsigned char tail[kTrailerBytes];
  if (!readAt(fd, size - kTrailerBytes, tail, sizeof tail)) return false;
  if (std::memcmp(tail + kLengthBytes, kMagic.data(), kMagic.size()) != 0) return true;
  std::uint64_t length = 0;
  for (std::uint64_t i = 0; i < kLengthBytes; ++i) length |= std::uint64_t{tail[i]} << (8 * i);
  trailer->state = TrailerState::malformed;
  if (length == 0 || length > kMaxSignatureBytes || length > size - kTrailerBytes) return true;
  trailer->state = TrailerState::valid;
  trailer->signatureBytes = length;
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

// The subject's one common name, converted to code page 936; null when there is none or
// more than one.
Text commonName(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, index) >= 0) return Text();
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return Text();
  std::string name(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  if (name.find('\0') != std::string::npos) return Text();
  return Text(std::string_view(utf16ToCp936(utf8ToUtf16(name))));
}

// The anchors' store; the count of certificates in it through *count.
StorePtr anchorStore(const std::string& pem, int* count) {
  *count = 0;
  StorePtr store(X509_STORE_new());
  if (!store || pem.empty() || pem.size() > kMaxPemBytes) return store;
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return store;
  while (X509Ptr certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    if (X509_STORE_add_cert(store.get(), certificate.get()) == 1) ++*count;
  }
  ERR_clear_error();  // the end of the PEM text reads as an error
  return store;
}

// ---- the signature's exact form -----------------------------------------------------------
//
// OpenSSL's reader takes BER as well as DER and skips what its verification does not use
// (the SignedData version, the digestAlgorithms set, certificates outside the chain). A
// signature is accepted only in the one form that encodes what was verified, so that no
// byte of it can change and still verify.

struct Der {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

struct Tlv {
  unsigned char tag = 0;
  Der whole;    // tag, length and content
  Der content;  // the content alone
};

// Takes the next tag-length-value off the front of in; false when it is not there whole.
// Single-byte tags and definite lengths of at most four bytes: all this form uses.
bool nextTlv(Der* in, Tlv* tlv) {
  if (in->size < 2 || (in->data[0] & 0x1F) == 0x1F) return false;
  std::size_t header = 2;
  std::size_t length = in->data[1];
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    if (count == 0 || count > 4 || in->size < 2 + count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = length << 8 | in->data[2 + i];
    header += count;
  }
  if (length > in->size - header) return false;
  tlv->tag = in->data[0];
  tlv->whole = {in->data, header + length};
  tlv->content = {in->data + header, length};
  in->data += header + length;
  in->size -= header + length;
  return true;
}

bool nextTlvTagged(Der* in, unsigned char tag, Tlv* tlv) {
  return nextTlv(in, tlv) && tlv->tag == tag;
}

bool sameBytes(const Der& der, const std::string& bytes) {
  return der.size == bytes.size() && std::memcmp(der.data, bytes.data(), der.size) == 0;
}

bool isIntegerOne(const Tlv& tlv) {
  return tlv.tag == 0x02 && tlv.content.size == 1 && tlv.content.data[0] == 1;
}

// What is wrong with the form of a signature that OpenSSL verified; empty when nothing is.
// digest is the one signer's digest algorithm; *signerId is where the signer's issuer and
// serial number lie in der.
std::string formFault(CMS_ContentInfo* cms, const std::string& der, X509_ALGOR* digest,
                      Der* signerId) {
  unsigned char* encoded = nullptr;
  const int encodedBytes = i2d_CMS_ContentInfo(cms, &encoded);
  const bool same = encodedBytes > 0 && static_cast<std::size_t>(encodedBytes) == der.size() &&
                    std::memcmp(encoded, der.data(), der.size()) == 0;
  OPENSSL_free(encoded);
  ERR_clear_error();
  if (!same) return "the structure is not in its one DER encoding";

  unsigned char* algorithm = nullptr;
  const int algorithmBytes = i2d_X509_ALGOR(digest, &algorithm);
  const std::string digestDer = algorithmBytes > 0
                                    ? std::string(reinterpret_cast<char*>(algorithm),
                                                  static_cast<std::size_t>(algorithmBytes))
                                    : std::string();
  OPENSSL_free(algorithm);
  ERR_clear_error();
  if (digestDer.empty()) return "the digest algorithm cannot be encoded";

  // ContentInfo { OID, [0] { SignedData { version, digestAlgorithms, encapContentInfo,
  // [0] certificates, [1] crls, signerInfos } } }
  const std::string malformed = "the SignedData is not in the expected form";
  Der rest{reinterpret_cast<const unsigned char*>(der.data()), der.size()};
  Tlv tlv;
  if (!nextTlvTagged(&rest, 0x30, &tlv) || rest.size != 0) return malformed;
  Der info = tlv.content;
  if (!nextTlvTagged(&info, 0x06, &tlv) || !nextTlvTagged(&info, 0xA0, &tlv) || info.size != 0) {
    return malformed;
  }
  Der explicitContent = tlv.content;
  if (!nextTlvTagged(&explicitContent, 0x30, &tlv) || explicitContent.size != 0) return malformed;
  Der signedData = tlv.content;
  if (!nextTlv(&signedData, &tlv) || !isIntegerOne(tlv)) return "the SignedData version is not 1";
  if (!nextTlvTagged(&signedData, 0x31, &tlv)) return malformed;
  Der digests = tlv.content;
  if (!nextTlvTagged(&digests, 0x30, &tlv) || digests.size != 0 ||
      !sameBytes(tlv.whole, digestDer)) {
    return "the digest algorithms are not exactly the signer's one";
  }
  if (OBJ_obj2nid(CMS_get0_eContentType(cms)) != NID_pkcs7_data) {
    return "the signed content is not of type data";
  }
  if (!nextTlvTagged(&signedData, 0x30, &tlv)) return malformed;
  Der encapsulated = tlv.content;
  if (!nextTlvTagged(&encapsulated, 0x06, &tlv) || encapsulated.size != 0) return malformed;
  if (!nextTlv(&signedData, &tlv)) return malformed;
  if (tlv.tag == 0xA0 && !nextTlv(&signedData, &tlv)) return malformed;  // the certificates
  if (tlv.tag == 0xA1) return "the structure carries revocation lists";
  if (tlv.tag != 0x31 || signedData.size != 0) return malformed;
  Der signerInfos = tlv.content;
  if (!nextTlvTagged(&signerInfos, 0x30, &tlv) || signerInfos.size != 0) {
    return "not exactly one signer";
  }
  Der signerInfo = tlv.content;
  if (!nextTlv(&signerInfo, &tlv) || !isIntegerOne(tlv) ||
      !nextTlvTagged(&signerInfo, 0x30, &tlv)) {
    return "the signer is not named by issuer and serial number (version 1)";
  }
  *signerId = tlv.whole;
  return {};
}

// Whether signerId (issuerAndSerialNumber) is the leaf's issuer and serial number byte for
// byte: OpenSSL matches names in a canonical form (case and spaces folded).
bool namesLeaf(const Der& signerId, X509* leaf) {
  unsigned char* name = nullptr;
  const int nameBytes = i2d_X509_NAME(X509_get_issuer_name(leaf), &name);
  unsigned char* serial = nullptr;
  const int serialBytes = i2d_ASN1_INTEGER(X509_get0_serialNumber(leaf), &serial);
  std::string expected;
  if (nameBytes > 0 && serialBytes > 0) {
    expected.assign(reinterpret_cast<char*>(name), static_cast<std::size_t>(nameBytes));
    expected.append(reinterpret_cast<char*>(serial), static_cast<std::size_t>(serialBytes));
  }
  OPENSSL_free(name);
  OPENSSL_free(serial);
  ERR_clear_error();
  Der rest = signerId;
  Tlv tlv;
  return !expected.empty() && nextTlvTagged(&rest, 0x30, &tlv) && rest.size == 0 &&
         sameBytes(tlv.content, expected);
}

// Whether every certificate the structure carries is one of chain's, each once.
bool onlyChainCertificates(STACK_OF(X509) * carried, STACK_OF(X509) * chain) {
  const int count = sk_X509_num(carried);
  for (int i = 0; i < count; ++i) {
    X509* certificate = sk_X509_value(carried, i);
    bool inChain = false;
    for (int j = 0; j < sk_X509_num(chain) && !inChain; ++j) {
      inChain = X509_cmp(certificate, sk_X509_value(chain, j)) == 0;
    }
    if (!inChain) return false;
    for (int j = 0; j < i; ++j) {
      if (X509_cmp(certificate, sk_X509_value(carried, j)) == 0) return false;
    }
  }
  return true;
}

SignatureCheck verifyDescriptor(int fd, const SignaturePolicy& policy) {
  struct stat info {};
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

  std::string der(trailer.signatureBytes, '\0');
  if (!readAt(fd, trailer.contentBytes, der.data(), der.size())) {
    return refusedSignature(SignatureVerdict::unreadable);
  }
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
  if (!cms || cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    ERR_clear_error();
    return refusedSignature(SignatureVerdict::badSignature, "not a CMS structure");
  }
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
      CMS_is_detached(cms.get()) != 1 ||
      sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
    return refusedSignature(SignatureVerdict::badSignature,
                            "not a detached signature of one signer");
  }

  // A digest that collisions have broken (MD5, SHA-1) proves nothing about the bytes.
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0), nullptr,
                           nullptr, &digest, nullptr);
  const ASN1_OBJECT* digestObject = nullptr;
  if (digest != nullptr) X509_ALGOR_get0(&digestObject, nullptr, nullptr, digest);
  const int digestNid = OBJ_obj2nid(digestObject);
  if (digestNid != NID_sha256 && digestNid != NID_sha384 && digestNid != NID_sha512) {
    return refusedSignature(SignatureVerdict::badSignature,
                            "the digest is not SHA-256, -384 or -512");
  }

  int anchorCount = 0;
  StorePtr anchors = anchorStore(policy.trustAnchorsPem, &anchorCount);
  if (!anchors) return refusedSignature(SignatureVerdict::unreadable, "out of memory");

  // The signature over the bytes before it; the signer's chain is checked below, so that
  // its faults get their own verdicts.
  Range range{fd, 0, trailer.contentBytes};
  BioPtr content = rangeBio(&range);
  if (!content) return refusedSignature(SignatureVerdict::unreadable, "out of memory");
  const int matches = CMS_verify(cms.get(), nullptr, anchors.get(), content.get(), nullptr,
                                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
  const std::string verifyError = openSslError();
  if (range.failed)
    return refusedSignature(SignatureVerdict::unreadable, "the file changed while read");
  if (matches != 1) return refusedSignature(SignatureVerdict::badSignature, verifyError);
  Der signerId;
  const std::string fault = formFault(cms.get(), der, digest, &signerId);
  if (!fault.empty()) return refusedSignature(SignatureVerdict::badSignature, fault);

  X509ShallowStack signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) != 1) {
    return refusedSignature(SignatureVerdict::badSignature, "the signer's certificate is missing");
  }
  X509* leaf = sk_X509_value(signers.get(), 0);
  if (!namesLeaf(signerId, leaf)) {
    return refusedSignature(SignatureVerdict::badSignature,
                            "the signer is not named exactly as its certificate names it");
  }
  const Text signer = commonName(leaf);
  auto named = [&signer](SignatureCheck check) {
    check.signer = signer;
    return check;
  };

  if (anchorCount == 0) {
    return named(refusedSignature(SignatureVerdict::untrustedChain, "no trust anchors are set"));
  }
  X509Stack carried(CMS_get1_certs(cms.get()));
  StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), anchors.get(), leaf, carried.get()) != 1) {
    ERR_clear_error();
    return named(refusedSignature(SignatureVerdict::unreadable, "out of memory"));
  }
  if (X509_verify_cert(context.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    const std::string detail = X509_verify_cert_error_string(error);
    if (error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID) {
      return named(refusedSignature(SignatureVerdict::expired, detail));
    }
    return named(refusedSignature(SignatureVerdict::untrustedChain, detail));
  }
  // A certificate outside the chain is not verified by anything: none may travel.
  if (!carried || !onlyChainCertificates(carried.get(), X509_STORE_CTX_get0_chain(context.get()))) {
    return named(
        refusedSignature(SignatureVerdict::badSignature,
                         "the structure carries a certificate outside the signer's chain"));
  }

  const std::uint32_t flags = X509_get_extension_flags(leaf);
  if ((flags & EXFLAG_XKUSAGE) == 0 || (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) == 0 ||
      ((flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) == 0)) {
    return named(refusedSignature(SignatureVerdict::notCodeSigning));
  }
  if (signer.isNull() || signer.empty() || !(signer == policy.publisher)) {
    return named(refusedSignature(SignatureVerdict::otherPublisher));
  }
  SignatureCheck check;
  check.verdict = SignatureVerdict::verified;
  check.signer = signer;
  return check;
}

// ---- signing -------------------------------------------------------------------------------

X509Stack readCertificates(const std::string& path, std::string* error) {
  X509Stack stack(sk_X509_new_null());
  BioPtr bio(BIO_new_file(path.c_str(), "rb"));
  if (!stack || !bio) {
    *error = "cannot read " + path;
    ERR_clear_error();
    return nullptr;
  }
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    if (sk_X509_push(stack.get(), certificate) <= 0) {
      X509_free(certificate);
      *error = "out of memory";
      return nullptr;
    }
  }
  ERR_clear_error();
  if (sk_X509_num(stack.get()) == 0) {
    *error = "no PEM certificate in " + path;
    return nullptr;
  }
  return stack;
}

bool writeAll(int fd, const void* data, std::size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

SignatureCheck verifyProgramSignature(const ProgramFile& file, const SignaturePolicy& policy) {
  if (!file.isOpen()) return refusedSignature(SignatureVerdict::unreadable);
  return verifyDescriptor(static_cast<int>(file.nativeHandle()), policy);
}

SignatureCheck verifySignatureOfFile(const std::string& nativePath, const SignaturePolicy& policy) {
  Descriptor fd(::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return refusedSignature(SignatureVerdict::unreadable, std::strerror(errno));
  return verifyDescriptor(fd.get(), policy);
}

bool appendSignature(const SignRequest& request, std::string* error) {
  Descriptor input(::open(request.inputPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (input.get() < 0 || ::fstat(input.get(), &info) != 0) {
    *error = "cannot open " + request.inputPath + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = request.inputPath + " is not a regular file";
    return false;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxFileBytes) {
    *error = request.inputPath + " is larger than 1 GiB";
    return false;
  }
  Trailer trailer;
  if (!readTrailer(input.get(), size, &trailer)) {
    *error = "cannot read " + request.inputPath;
    return false;
  }
  std::uint64_t contentBytes = size;
  if (trailer.state != TrailerState::none) {
    if (!request.replace) {
      *error = request.inputPath + " already carries a signature (--replace signs it anew)";
      return false;
    }
    if (trailer.state == TrailerState::malformed) {
      *error = request.inputPath + " ends in a damaged signature trailer";
      return false;
    }
    contentBytes = trailer.contentBytes;
  }

  BioPtr keyFile(BIO_new_file(request.keyPath.c_str(), "rb"));
  KeyPtr key(keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) {
    ERR_clear_error();
    *error = "cannot read a PEM private key from " + request.keyPath;
    return false;
  }
  X509Stack certs = readCertificates(request.certPath, error);
  if (!certs) return false;
  X509Ptr signerCert(sk_X509_shift(certs.get()));
  X509Stack chain(sk_X509_new_null());
  if (!chain) {
    *error = "out of memory";
    return false;
  }
  // Certificates after the first in the certificate file travel as the chain too.
  while (X509* extra = sk_X509_shift(certs.get())) sk_X509_push(chain.get(), extra);
  if (!request.chainPath.empty()) {
    X509Stack more = readCertificates(request.chainPath, error);
    if (!more) return false;
    while (X509* extra = sk_X509_shift(more.get())) sk_X509_push(chain.get(), extra);
  }
  if (X509_check_private_key(signerCert.get(), key.get()) != 1) {
    ERR_clear_error();
    *error = "the key does not belong to the certificate " + request.certPath;
    return false;
  }
  // The verifier refuses a certificate off the signer's chain: follow the issuers up from
  // the signer through the given certificates; each must be met on the way.
  std::vector<bool> met(static_cast<std::size_t>(sk_X509_num(chain.get())), false);
  for (X509* current = signerCert.get(); current != nullptr;) {
    X509* issuer = nullptr;
    for (int i = 0; i < sk_X509_num(chain.get()) && issuer == nullptr; ++i) {
      X509* candidate = sk_X509_value(chain.get(), i);
      if (!met[static_cast<std::size_t>(i)] && X509_check_issued(candidate, current) == X509_V_OK) {
        met[static_cast<std::size_t>(i)] = true;
        issuer = candidate;
      }
    }
    current =
        issuer == nullptr || X509_check_issued(issuer, issuer) == X509_V_OK ? nullptr : issuer;
  }
  ERR_clear_error();
  for (std::size_t i = 0; i < met.size(); ++i) {
    if (!met[i]) {
      char subject[256] = {};
      X509_NAME_oneline(X509_get_subject_name(sk_X509_value(chain.get(), static_cast<int>(i))),
                        subject, sizeof subject);
      *error = std::string("the chain certificate ") + subject +
               " is not an issuer on the signer's way up (a signature carrying it is refused)";
      return false;
    }
  }

  Range range{input.get(), 0, contentBytes};
  BioPtr content = rangeBio(&range);
  CmsPtr cms(content ? CMS_sign(signerCert.get(), key.get(), chain.get(), content.get(),
                                CMS_BINARY | CMS_DETACHED)
                     : nullptr);
  if (!cms || range.failed) {
    *error = "signing failed: " + openSslError();
    return false;
  }
  unsigned char* der = nullptr;
  const int derBytes = i2d_CMS_ContentInfo(cms.get(), &der);
  if (derBytes <= 0) {
    *error = "signing failed: " + openSslError();
    return false;
  }
  const std::string signature(reinterpret_cast<char*>(der), static_cast<std::size_t>(derBytes));
  OPENSSL_free(der);
  if (signature.size() > kMaxSignatureBytes) {
    *error = "the signature is larger than 64 KiB (too many chain certificates)";
    return false;
  }

  std::string temporary = request.outputPath + ".XXXXXX";
  Descriptor output(::mkostemp(temporary.data(), O_CLOEXEC));
  if (output.get() < 0) {
    *error = "cannot create a file beside " + request.outputPath + ": " + std::strerror(errno);
    return false;
  }
  bool written = ::fchmod(output.get(), info.st_mode & 07777) == 0;
  std::string buffer(1 << 16, '\0');
  for (std::uint64_t at = 0; written && at < contentBytes;) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), contentBytes - at));
    written = readAt(input.get(), at, buffer.data(), count) &&
              writeAll(output.get(), buffer.data(), count);
    at += count;
  }
  unsigned char length[kLengthBytes];
  for (std::uint64_t i = 0; i < kLengthBytes; ++i) {
    length[i] = static_cast<unsigned char>(std::uint64_t{signature.size()} >> (8 * i));
  }
  written = written && writeAll(output.get(), signature.data(), signature.size()) &&
            writeAll(output.get(), length, sizeof length) &&
            writeAll(output.get(), kMagic.data(), kMagic.size()) && ::fsync(output.get()) == 0;
  const int closed = ::close(output.release());
  if (!written || closed != 0 || ::rename(temporary.c_str(), request.outputPath.c_str()) != 0) {
    *error = "cannot write " + request.outputPath + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

Text textFromNative(const std::string& native) {
  return Text(std::string_view(utf16ToCp936(utf8ToUtf16(native))));
}

std::string textToNative(const Text& text) { return cp936ToUtf8(text.view()); }

}  // namespace zemvo::platform
