// The Windows signature's rules beyond WinVerifyTrust and the chain's status: the PE
// certificate table's form, strong digests, the code-signing usage and the signer's one
// common name (docs/signing.md). Wine's WinVerifyTrust, and Windows' too, leave each of them
// open: a table grown over appended bytes, an MD5 or SHA-1 digest, a name cut at a zero
// character or taken from the organisation when there is no common name.
#include <windows.h>
// After windows.h, which they build on.
#include <wincrypt.h>
#include <wintrust.h>
// After wincrypt.h, whose types it uses.
#include <mssip.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/codepage.h"
#include "platform/der_reader.h"
#include "platform/windows/bound_function.h"
#include "platform/windows/file_handle.h"
#include "platform/windows/signature_parts_windows.h"

namespace zemvo::platform::signature {
namespace {

constexpr DWORD kPe32 = 0x10B;
constexpr DWORD kPe32Plus = 0x20B;
constexpr std::uint64_t kEntryHeader = 8;  // WIN_CERTIFICATE: dwLength, wRevision, wType
constexpr std::uint64_t kAlignment = 8;
// The largest SignedData read: a signature with its chain and a timestamp takes some KiB.
constexpr std::uint64_t kMaxSignedDataBytes = std::uint64_t{1} << 20;

BoundFunction<decltype(&::CertGetEnhancedKeyUsage)> certGetEnhancedKeyUsage{
    "crypt32.dll", "CertGetEnhancedKeyUsage"};

std::uint32_t le32(const unsigned char* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The length of the DER SEQUENCE whose first bytes are head (at most 6); 0 when it is not one.
std::uint64_t derLength(const unsigned char* head) {
  if (head[0] != 0x30) return 0;
  if ((head[1] & 0x80) == 0) return 2 + head[1];
  const unsigned count = head[1] & 0x7F;
  if (count == 0 || count > 4) return 0;
  std::uint64_t length = 0;
  for (unsigned i = 0; i < count; ++i) length = length << 8 | head[2 + i];
  return 2 + count + length;
}

bool isStrongDigest(LPCSTR oid) {
  if (oid == nullptr) return false;
  const std::string_view name(oid);
  return name == szOID_NIST_sha256 || name == szOID_NIST_sha384 || name == szOID_NIST_sha512;
}

constexpr unsigned char kCommonNameOid[] = {0x55, 0x04, 0x03};  // 2.5.4.3

// A name's value as UTF-16: UTF8String, PrintableString and IA5String (ASCII), BMPString
// (UTF-16, big-endian); empty for another string type or a byte outside its set.
std::u16string nameUnits(const der::Tlv& value) {
  const auto* bytes = value.content.data;
  const std::size_t size = value.content.size;
  std::u16string units;
  switch (value.tag) {
    case 0x0C:  // UTF8String
      return utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), size));
    case 0x13:  // PrintableString
    case 0x16:  // IA5String
      for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] >= 0x80) return {};
        units.push_back(static_cast<char16_t>(bytes[i]));
      }
      return units;
    case 0x1E:  // BMPString
      if (size % 2 != 0) return {};
      for (std::size_t i = 0; i < size; i += 2) {
        units.push_back(static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]));
      }
      return units;
    default:
      return {};
  }
}

}  // namespace

std::string certificateTableFault(HANDLE file, std::uint64_t size, std::string* signedData) {
  const std::string malformed = "the certificate table is not one whole signature";
  unsigned char dos[64];
  if (!readAt(file, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return malformed;
  const std::uint64_t pe = le32(dos + 0x3C);
  unsigned char head[24 + 2];
  if (pe > size || !readAt(file, pe, head, sizeof head)) return malformed;
  if (le32(head) != 0x00004550) return malformed;  // "PE\0\0"
  const DWORD magic = head[24] | head[25] << 8;
  if (magic != kPe32 && magic != kPe32Plus) return malformed;
  const std::uint64_t entry = pe + 24 + (magic == kPe32 ? 128 : 144);
  unsigned char directory[8];
  if (!readAt(file, entry, directory, sizeof directory)) return malformed;
  const std::uint64_t begin = le32(directory);
  const std::uint64_t tableBytes = le32(directory + 4);
  if (begin == 0 || begin + tableBytes != size) return "bytes follow the signature";
  unsigned char certificate[kEntryHeader + 6];
  if (tableBytes < sizeof certificate || !readAt(file, begin, certificate, sizeof certificate)) {
    return malformed;
  }
  const std::uint64_t entryBytes = le32(certificate);
  const std::uint64_t signedDataBytes = derLength(certificate + kEntryHeader);
  // The SignedData fills the entry and the entry the table, each but for zero padding to 8
  // bytes: there is no room for a second entry nor for bytes that no reader checks.
  if (signedDataBytes == 0 || kEntryHeader + signedDataBytes > entryBytes ||
      entryBytes > tableBytes || tableBytes - (kEntryHeader + signedDataBytes) >= kAlignment) {
    return malformed;
  }
  const std::uint64_t paddingAt = begin + kEntryHeader + signedDataBytes;
  unsigned char padding[kAlignment] = {};
  const auto paddingBytes = static_cast<DWORD>(size - paddingAt);
  if (paddingBytes > 0 && !readAt(file, paddingAt, padding, paddingBytes)) return malformed;
  for (DWORD i = 0; i < paddingBytes; ++i) {
    if (padding[i] != 0) return malformed;
  }
  if (signedDataBytes > kMaxSignedDataBytes) return "the signature is larger than 1 MiB";
  std::string bytes(static_cast<std::size_t>(signedDataBytes), '\0');
  if (!readAt(file, begin + kEntryHeader, bytes.data(), static_cast<DWORD>(bytes.size()))) {
    return malformed;
  }
  *signedData = std::move(bytes);
  return {};
}

std::string digestFault(const CRYPT_PROVIDER_DATA& provider, const CRYPT_PROVIDER_SGNR& signer) {
  // A digest that collisions have broken (MD5, SHA-1) proves nothing about the bytes.
  if (signer.psSigner == nullptr || !isStrongDigest(signer.psSigner->HashAlgorithm.pszObjId)) {
    return "the signer's digest is not SHA-256, -384 or -512";
  }
  const SIP_INDIRECT_DATA* indirect =
      provider.pPDSip != nullptr ? provider.pPDSip->psIndirectData : nullptr;
  if (indirect == nullptr || !isStrongDigest(indirect->DigestAlgorithm.pszObjId)) {
    return "the program's digest is not SHA-256, -384 or -512";
  }
  return {};
}

bool hasCodeSigningUsage(PCCERT_CONTEXT certificate) {
  DWORD size = 0;
  if (!certGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size) ||
      size < sizeof(CERT_ENHKEY_USAGE) || size > 65536) {
    return false;  // no usage extension: not made for code signing
  }
  std::string buffer(size, '\0');
  auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
  if (!certGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size)) {
    return false;
  }
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (std::string_view(usage->rgpszUsageIdentifier[i]) == szOID_PKIX_KP_CODE_SIGNING) return true;
  }
  return false;
}

Text signerCommonName(PCCERT_CONTEXT certificate) {
  // Read from the subject's own bytes: the system's decoders differ in what a value's length
  // counts (Wine counts the terminating zero), and the display name falls back to other
  // fields.
  const CERT_NAME_BLOB& subject = certificate->pCertInfo->Subject;
  der::Bytes rest{subject.pbData, subject.cbData};
  der::Tlv name;
  if (!der::nextTagged(&rest, 0x30, &name) || rest.size != 0) return Text();
  der::Bytes relativeNames = name.content;
  der::Tlv common;
  int commonNames = 0;
  while (relativeNames.size > 0) {
    der::Tlv set;
    if (!der::nextTagged(&relativeNames, 0x31, &set)) return Text();
    der::Bytes attributes = set.content;
    while (attributes.size > 0) {
      der::Tlv attribute, type, value;
      if (!der::nextTagged(&attributes, 0x30, &attribute)) return Text();
      der::Bytes parts = attribute.content;
      if (!der::nextTagged(&parts, 0x06, &type) || !der::next(&parts, &value) || parts.size != 0) {
        return Text();
      }
      if (der::equal(type.content, kCommonNameOid)) {
        ++commonNames;
        common = value;
      }
    }
  }
  if (commonNames != 1) return Text();  // none, or two: which one is the signer?
  const std::u16string units = nameUnits(common);
  // The value's whole length: a zero character inside would end the name for a reader that
  // stops there ("Zemvo Software\0.evil.example").
  if (units.empty() || units.find(u'\0') != std::u16string::npos) return Text();
  // Exactly: a lookalike ("Softw\u00E2re" taken as "Software" by the best fit), a mark
  // composed into its base or a '?' for what has no form would make another publisher's
  // name the publisher's; a name without an exact form is nobody's here.
  const std::optional<std::string> exact = utf16ToCp936Exactly(units);
  if (!exact) return Text();
  return Text(std::string_view(*exact));
}

bool readCertificate(PCCERT_CONTEXT certificate, CertificateFields* fields) {
  *fields = CertificateFields();
  // Certificate { TBSCertificate { [0] version, serialNumber, signature, issuer, validity,
  // subject, subjectPublicKeyInfo, [1] [2] unique ids, [3] extensions }, signatureAlgorithm,
  // signatureValue }
  der::Bytes rest{certificate->pbCertEncoded, certificate->cbCertEncoded};
  der::Tlv whole, tbs, algorithm, value, item;
  if (!der::nextTagged(&rest, 0x30, &whole) || rest.size != 0) return false;
  der::Bytes parts = whole.content;
  if (!der::nextTagged(&parts, 0x30, &tbs) || !der::nextTagged(&parts, 0x30, &algorithm) ||
      !der::nextTagged(&parts, 0x03, &value) || parts.size != 0) {
    return false;
  }
  fields->signatureAlgorithm = algorithm.whole;
  der::Bytes field = tbs.content;
  der::nextIfTagged(&field, 0xA0, &item);
  der::Tlv serial, issuer;
  if (!der::nextTagged(&field, 0x02, &serial) || !der::nextTagged(&field, 0x30, &item) ||
      !der::nextTagged(&field, 0x30, &issuer)) {
    return false;
  }
  fields->serialNumber = serial.whole;
  fields->issuer = issuer.whole;
  for (int i = 0; i < 3; ++i) {  // validity, subject, subjectPublicKeyInfo
    if (!der::nextTagged(&field, 0x30, &item)) return false;
  }
  der::nextIfTagged(&field, 0x81, &item);
  der::nextIfTagged(&field, 0x82, &item);
  der::Tlv extensions;
  if (der::nextIfTagged(&field, 0xA3, &item)) {
    der::Bytes inner = item.content;
    if (!der::nextTagged(&inner, 0x30, &extensions) || inner.size != 0) return false;
    fields->extensions = extensions.content;
  }
  return field.size == 0;
}

PublicKeySize publicKeySize(PCCERT_CONTEXT certificate) {
  const CERT_PUBLIC_KEY_INFO& info = certificate->pCertInfo->SubjectPublicKeyInfo;
  PublicKeySize size;
  if (info.Algorithm.pszObjId == nullptr) return size;
  const std::string_view algorithm(info.Algorithm.pszObjId);
  if (algorithm == szOID_RSA_RSA) {
    // RSAPublicKey { modulus, publicExponent }: the modulus's bits, without its sign byte.
    der::Bytes rest{info.PublicKey.pbData, info.PublicKey.cbData};
    der::Tlv key, modulus;
    if (info.PublicKey.cUnusedBits != 0 || !der::nextTagged(&rest, 0x30, &key)) return size;
    der::Bytes numbers = key.content;
    if (!der::nextTagged(&numbers, 0x02, &modulus) || modulus.content.size == 0) return size;
    der::Bytes m = modulus.content;
    while (m.size > 0 && m.data[0] == 0) {
      ++m.data;
      --m.size;
    }
    if (m.size == 0) return size;
    std::size_t bits = 8 * m.size;
    for (unsigned char top = m.data[0]; (top & 0x80) == 0;
         top = static_cast<unsigned char>(top << 1)) {
      --bits;
    }
    size.kind = KeyKind::rsa;
    size.bits = bits;
  } else if (algorithm == szOID_ECC_PUBLIC_KEY) {
    constexpr unsigned char kP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    constexpr unsigned char kP384[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
    constexpr unsigned char kP521[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23};
    const der::Bytes curve{info.Algorithm.Parameters.pbData, info.Algorithm.Parameters.cbData};
    size.bits = der::equal(curve, kP256)   ? 256
                : der::equal(curve, kP384) ? 384
                : der::equal(curve, kP521) ? 521
                                           : 0;
    if (size.bits != 0) size.kind = KeyKind::ec;
  }
  return size;
}

}  // namespace zemvo::platform::signature
