// Any bytes as a Linux program file with an appended signature, verified exactly as the
// updater verifies the program it would start: the bytes are written to a file in a
// temporary folder, opened as a ProgramFile and checked on that descriptor. The trust
// anchor below is a certificate whose private key was thrown away when it was made, so no
// signature can ever chain to it: no input may verify. Besides never verifying, the verdict
// must be the one the trailer decides (an empty file is unreadable; no magic line at the
// end, no signature; a length out of bounds, a bad signature), every refusal carries a
// reason, and a signer's name is no longer than the input could give.
//
// The first input byte chooses the form. At most 0x7F: the next two bytes (little-endian)
// are the program's length, then the program, then the signature, and the trailer is
// appended here with the signature's length (changed by (first & 15) - 8 unless that is 0
// or 8), so that the CMS reader is reached; 0x40 also drops the trust anchors. From 0x80:
// the rest is the whole file, trailer and all.
// The seed corpus (fuzz/corpus/signature_fuzz) holds a program signed by a self-signed
// "Zemvo Software" code-signing certificate in both forms: it reaches the chain check.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/program_file.h"

namespace {

using zemvo::platform::ProgramFile;
using zemvo::platform::SignatureCheck;
using zemvo::platform::SignaturePolicy;
using zemvo::platform::SignatureVerdict;

constexpr char kAnchorPem[] = R"(-----BEGIN CERTIFICATE-----
MIIBfzCCASSgAwIBAgIUDAthbJPd3HswDhq9enc7UibUW08wCgYIKoZIzj0EAwIw
HDEaMBgGA1UEAwwRWmVtdm8gRnV6eiBBbmNob3IwIBcNMjYxMjIxMDExNjQ1WhgP
MjEyNjExMjcwMTE2NDVaMBwxGjAYBgNVBAMMEVplbXZvIEZ1enogQW5jaG9yMFkw
EwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEnj59f0Kj7RLYkcP88oynG9moucjtrAaI
mhFaIJH5NvVLB7TQ3RqReRMLLDFLPTuUr7+WbbvcgwPRXBZ+Itiv+KNCMEAwDwYD
VR0TAQH/BAUwAwEB/zAOBgNVHQ8BAf8EBAMCAgQwHQYDVR0OBBYEFCLd++4oAdEt
uGCVI31WTl/LUCwDMAoGCCqGSM49BAMCA0kAMEYCIQDJRl8y+HkdKeDuTWK2UPFC
Qradzzo6maRuSjQCcIe7ZwIhAOSspglyLkVF9bIf/U9tk86M7+Nm2EgkPP4xumeV
d/Kg
-----END CERTIFICATE-----
)";

constexpr std::string_view kMagic = "~Zemvo signature appended~\n";
constexpr std::uint64_t kTrailerBytes = 8 + kMagic.size();
constexpr std::uint64_t kMaxSignatureBytes = std::uint64_t{64} << 10;

std::string folder;
std::string programPath;

void removeFolder() {
  if (!programPath.empty()) ::unlink(programPath.c_str());
  if (!folder.empty()) ::rmdir(folder.c_str());
}

void writeProgram(std::string_view bytes) {
  const int fd = ::open(programPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) std::abort();
    at += static_cast<std::size_t>(n);
  }
  // Closed before the open below: a file open for writing gets no read lease.
  if (::close(fd) != 0) std::abort();
}

std::string trailer(std::uint64_t length) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>(length >> (8 * i));
  out += kMagic;
  return out;
}

// What the trailer alone decides, or `verified` when the CMS reader has to judge.
SignatureVerdict trailerVerdict(std::string_view file) {
  if (file.empty()) return SignatureVerdict::unreadable;
  if (file.size() < kTrailerBytes || file.substr(file.size() - kMagic.size()) != kMagic) {
    return SignatureVerdict::noSignature;
  }
  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i) {
    length |= std::uint64_t{static_cast<unsigned char>(file[file.size() - kTrailerBytes + i])}
              << (8 * i);
  }
  if (length == 0 || length > kMaxSignatureBytes || length > file.size() - kTrailerBytes) {
    return SignatureVerdict::badSignature;
  }
  return SignatureVerdict::verified;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/zemvo-signature-fuzz.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  folder = pattern;
  programPath = folder + "/program.bin";
  std::atexit(removeFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t first = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string file;
  bool anchors = true;
  if (first >= 0x80) {
    file = std::string(rest);
  } else {
    anchors = (first & 0x40) == 0;
    std::size_t programBytes = 0;
    if (rest.size() >= 2) {
      programBytes = static_cast<unsigned char>(rest[0]) |
                     static_cast<std::size_t>(static_cast<unsigned char>(rest[1])) << 8;
      rest.remove_prefix(2);
    }
    programBytes = std::min(programBytes, rest.size());
    const std::string_view signature = rest.substr(programBytes);
    const int change = (first & 15) == 0 ? 0 : (first & 15) - 8;
    const std::int64_t length = static_cast<std::int64_t>(signature.size()) + change;
    file =
        std::string(rest) + trailer(static_cast<std::uint64_t>(std::max<std::int64_t>(0, length)));
  }

  writeProgram(file);
  const ProgramFile program = ProgramFile::open(zemvo::Text(std::string_view(programPath)));
  if (!program.isOpen()) std::abort();
  SignaturePolicy policy;
  policy.publisher = zemvo::Text("Zemvo Software");
  if (anchors) policy.trustAnchorsPem = kAnchorPem;
  const SignatureCheck check = zemvo::platform::verifyProgramSignature(program, policy);

  if (check.verdict == SignatureVerdict::verified) std::abort();
  if (check.reason.empty()) std::abort();
  const SignatureVerdict expected = trailerVerdict(file);
  if (expected != SignatureVerdict::verified && check.verdict != expected) std::abort();
  if (expected == SignatureVerdict::verified && check.verdict == SignatureVerdict::noSignature) {
    std::abort();
  }
  if (!anchors && check.verdict != SignatureVerdict::untrustedChain &&
      check.verdict != SignatureVerdict::badSignature &&
      check.verdict != SignatureVerdict::noSignature &&
      check.verdict != SignatureVerdict::unreadable) {
    std::abort();
  }
  // A two-byte character of code page 936 may stand for a one-byte character of the name.
  if (static_cast<std::size_t>(check.signer.length()) > 2 * file.size()) std::abort();
  return 0;
}
