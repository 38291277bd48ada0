// Appending the Linux program signature (zemvo-release sign): a detached CMS SignedData over
// exactly the program's bytes, then the trailer (docs/signing.md), written beside the output
// and renamed into place.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/descriptor.h"
#include "platform/linux/signature_parts_linux.h"
#include "platform/linux/signature_version_linux.h"
#include "platform/signature_file.h"

namespace zemvo::platform {
namespace {

using namespace signature;

// Keeps the order of the file, which matters to appendSignature: it takes the first certificate as
// the signer's. On success the stack holds at least one; on failure the result is null and *error
// is set.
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
      // A failed push does not take the certificate over, so it is freed here.
      X509_free(certificate);
      *error = "out of memory";
      return nullptr;
    }
  }
  // Even a normal end of file leaves a "no start line" error in OpenSSL's queue, which would
  // otherwise show up in a later message.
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

// All checks and the signing itself come before the output is created, so a refusal up to then
// leaves nothing on disk. On false, *error holds the reason.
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
    // Not even replace helps here: without a valid length there is no telling where the program's
    // bytes end.
    if (trailer.state == TrailerState::malformed) {
      *error = request.inputPath + " ends in a damaged signature trailer";
      return false;
    }
    // Signing anew covers only the program's bytes; the old signature and trailer are left out of
    // both the digest and the copy.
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
  // The shift moves ownership out of certs, leaving just the extra certificates behind for the
  // chain.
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
  // With chain {root, intermediate}, the first turn marks index 1 as the signer's issuer, the
  // second marks index 0, and the self-issued root ends the walk.
  for (X509* current = signerCert.get(); current != nullptr;) {
    X509* issuer = nullptr;
    for (int i = 0; i < sk_X509_num(chain.get()) && issuer == nullptr; ++i) {
      X509* candidate = sk_X509_value(chain.get(), i);
      // Skipping certificates already met also ensures the walk ends: each further turn has to
      // mark a new one, even if two certificates name each other as issuer.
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
    // An unrelated certificate, or a second copy of one already met, stays unmarked and is refused
    // here.
    if (!met[i]) {
      char subject[256] = {};
      X509_NAME_oneline(X509_get_subject_name(sk_X509_value(chain.get(), static_cast<int>(i))),
                        subject, sizeof subject);
      *error = std::string("the chain certificate ") + subject +
               " is not an issuer on the signer's way up (a signature carrying it is refused)";
      return false;
    }
  }

  if (!request.version.empty() && !isSignableVersion(request.version)) {
    *error = "the version must be 1 to " + std::to_string(kLongestSignedVersion) +
             " printable ASCII characters without spaces";
    return false;
  }
  // The signer is added to a partial structure, so that the version joins its signed
  // attributes before the one signature over them is made.
  Range range{input.get(), 0, contentBytes};
  // range is read through this BIO only when CMS_final runs, so it must live until then.
  BioPtr content = rangeBio(&range);
  constexpr unsigned kFlags = CMS_BINARY | CMS_DETACHED;
  // CMS_PARTIAL postpones the signing to CMS_final; the content is not needed yet, hence the null
  // data argument.
  CmsPtr cms(content ? CMS_sign(nullptr, nullptr, chain.get(), nullptr, kFlags | CMS_PARTIAL)
                     : nullptr);
  CMS_SignerInfo* signer =
      cms ? CMS_add1_signer(cms.get(), signerCert.get(), key.get(), nullptr, kFlags) : nullptr;
  if (signer == nullptr) {
    *error = "signing failed: " + openSslError();
    return false;
  }
  // Has to precede CMS_final: an attribute added afterwards would not be covered by the signature.
  if (!request.version.empty() && !addSignedVersion(signer, request.version, error)) return false;
  if (CMS_final(cms.get(), content.get(), nullptr, kFlags) != 1 || range.failed) {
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
  // The same bound readTrailer applies; a longer signature would be read back as a malformed
  // trailer.
  if (signature.size() > kMaxSignatureBytes) {
    *error = "the signature is larger than 64 KiB (too many chain certificates)";
    return false;
  }

  // Placed in the output's own directory because rename works only within one file system.
  std::string temporary = request.outputPath + ".XXXXXX";
  Descriptor output(::mkostemp(temporary.data(), O_CLOEXEC));
  if (output.get() < 0) {
    *error = "cannot create a file beside " + request.outputPath + ": " + std::strerror(errno);
    return false;
  }
  // mkostemp creates the file for its owner alone, so the input's permission bits, including
  // execute, are copied over.
  bool written = ::fchmod(output.get(), info.st_mode & 07777) == 0;
  std::string buffer(1 << 16, '\0');
  for (std::uint64_t at = 0; written && at < contentBytes;) {
    // Chunks of up to 64 KiB: 150000 bytes are copied as 65536, 65536 and 18928.
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), contentBytes - at));
    written = readAt(input.get(), at, buffer.data(), count) &&
              writeAll(output.get(), buffer.data(), count);
    at += count;
  }
  unsigned char length[kLengthBytes];
  for (std::uint64_t i = 0; i < kLengthBytes; ++i) {
    // The counterpart of the loop in readTrailer: a size of 1500 (0x5DC) is stored as DC 05 and
    // six zero bytes.
    length[i] = static_cast<unsigned char>(std::uint64_t{signature.size()} >> (8 * i));
  }
  // The length and magic come last because the reader finds them from the end of the file. fsync
  // precedes the rename, so that the final name does not come to stand for data not yet on disk.
  written = written && writeAll(output.get(), signature.data(), signature.size()) &&
            writeAll(output.get(), length, sizeof length) &&
            writeAll(output.get(), kMagic.data(), kMagic.size()) && ::fsync(output.get()) == 0;
  // Closed by hand because close can still report a write error; release keeps the Descriptor from
  // closing it a second time.
  const int closed = ::close(output.release());
  // The rename replaces an existing output in one step, so others see either the old file or the
  // complete new one. The output may be the input path too, as the content has been copied by now.
  if (!written || closed != 0 || ::rename(temporary.c_str(), request.outputPath.c_str()) != 0) {
    *error = "cannot write " + request.outputPath + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace zemvo::platform
