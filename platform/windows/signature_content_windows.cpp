// The Authenticode SignedData read by the updater itself, so that the signer's signature is
// tied to the program it was made for: the signed messageDigest attribute is the digest of
// the SpcIndirectData content, whose image digest is the one WinVerifyTrust matched against
// the file, and the signer's signature over the signed attributes verifies with the key of
// the certificate whose chain was checked. Wine's WinVerifyTrust checks the image digest and
// the signature value but not the tie between them: a publisher's SignedData copied onto
// another program, only its image digest changed, passed it (docs/signing.md). The digests
// and the signature are the system's own primitives (bcrypt.dll, and crypt32.dll to import
// the key), bound by name from the system folder; the structure is read byte for byte.
#include <windows.h>
// After windows.h, which they build on.
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/der_reader.h"
#include "platform/windows/bound_function.h"
#include "platform/windows/signature_parts_windows.h"

namespace zemvo::platform::signature {
namespace {

BoundFunction<decltype(&::BCryptOpenAlgorithmProvider)> bcryptOpenAlgorithmProvider{
    "bcrypt.dll", "BCryptOpenAlgorithmProvider"};
BoundFunction<decltype(&::BCryptCloseAlgorithmProvider)> bcryptCloseAlgorithmProvider{
    "bcrypt.dll", "BCryptCloseAlgorithmProvider"};
BoundFunction<decltype(&::BCryptCreateHash)> bcryptCreateHash{"bcrypt.dll", "BCryptCreateHash"};
BoundFunction<decltype(&::BCryptHashData)> bcryptHashData{"bcrypt.dll", "BCryptHashData"};
BoundFunction<decltype(&::BCryptFinishHash)> bcryptFinishHash{"bcrypt.dll", "BCryptFinishHash"};
BoundFunction<decltype(&::BCryptDestroyHash)> bcryptDestroyHash{"bcrypt.dll", "BCryptDestroyHash"};
BoundFunction<decltype(&::BCryptVerifySignature)> bcryptVerifySignature{"bcrypt.dll",
                                                                        "BCryptVerifySignature"};
BoundFunction<decltype(&::BCryptDestroyKey)> bcryptDestroyKey{"bcrypt.dll", "BCryptDestroyKey"};
BoundFunction<decltype(&::CryptImportPublicKeyInfoEx2)> cryptImportPublicKeyInfoEx2{
    "crypt32.dll", "CryptImportPublicKeyInfoEx2"};

// The identifiers' content bytes.
constexpr unsigned char kSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr unsigned char kSpcIndirectData[] = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                              0x82, 0x37, 0x02, 0x01, 0x04};
constexpr unsigned char kContentTypeAttribute[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                   0x0D, 0x01, 0x09, 0x03};
constexpr unsigned char kMessageDigestAttribute[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                     0x0D, 0x01, 0x09, 0x04};
constexpr unsigned char kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr unsigned char kNull[] = {0x05, 0x00};

struct Digest {
  unsigned char oid[9];      // 2.16.840.1.101.3.4.2.N
  const wchar_t* algorithm;  // the BCrypt algorithm
  ULONG bytes;               // the digest's size
  unsigned char rsaLast;     // 1.2.840.113549.1.1.N: shaNNNWithRSAEncryption
  unsigned char ecdsaLast;   // 1.2.840.10045.4.3.N: ecdsa-with-SHANNN
};
constexpr Digest kDigests[] = {
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01},
     BCRYPT_SHA256_ALGORITHM,
     32,
     0x0B,
     0x02},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02},
     BCRYPT_SHA384_ALGORITHM,
     48,
     0x0C,
     0x03},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03},
     BCRYPT_SHA512_ALGORITHM,
     64,
     0x0D,
     0x04},
};

// The digest an AlgorithmIdentifier names (parameters absent or NULL); null for another.
const Digest* digestOf(const der::Tlv& algorithm) {
  der::Bytes parts = algorithm.content;
  der::Tlv oid;
  if (algorithm.tag != 0x30 || !der::nextTagged(&parts, 0x06, &oid)) return nullptr;
  if (parts.size != 0 && !der::equal(parts, kNull)) return nullptr;
  for (const Digest& digest : kDigests) {
    if (der::equal(oid.content, digest.oid)) return &digest;
  }
  return nullptr;
}

enum class SignatureForm { none, rsa, ecdsa };

// How the signer's signature algorithm signs with digest: rsaEncryption (as Authenticode
// signers write it) or shaNNNWithRSAEncryption of that digest, both PKCS #1 v1.5, or
// ecdsa-with-SHANNN of that digest.
SignatureForm signatureFormOf(const der::Tlv& algorithm, const Digest& digest) {
  der::Bytes parts = algorithm.content;
  der::Tlv oid;
  if (algorithm.tag != 0x30 || !der::nextTagged(&parts, 0x06, &oid)) return SignatureForm::none;
  const der::Bytes& id = oid.content;
  const bool nullOrAbsent = parts.size == 0 || der::equal(parts, kNull);
  if (der::equal(id, kRsaEncryption)) {
    return nullOrAbsent ? SignatureForm::rsa : SignatureForm::none;
  }
  unsigned char rsa[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, digest.rsaLast};
  if (der::equal(id, rsa)) return nullOrAbsent ? SignatureForm::rsa : SignatureForm::none;
  unsigned char ecdsa[8] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, digest.ecdsaLast};
  if (der::equal(id, ecdsa) && parts.size == 0) return SignatureForm::ecdsa;
  return SignatureForm::none;
}

// The digest of the parts, one after the other; empty when the system cannot make it.
std::vector<unsigned char> digestOfParts(const Digest& digest,
                                         std::initializer_list<der::Bytes> parts) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (bcryptOpenAlgorithmProvider(&provider, digest.algorithm, nullptr, 0) != 0) return {};
  std::vector<unsigned char> value;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (bcryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
    bool hashed = true;
    for (const der::Bytes& part : parts) {
      hashed = hashed && bcryptHashData(hash, const_cast<PUCHAR>(part.data),
                                        static_cast<ULONG>(part.size), 0) == 0;
    }
    std::vector<unsigned char> out(digest.bytes);
    if (hashed && bcryptFinishHash(hash, out.data(), digest.bytes, 0) == 0) value = out;
    bcryptDestroyHash(hash);
  }
  bcryptCloseAlgorithmProvider(provider, 0);
  return value;
}

// An ECDSA signature's DER SEQUENCE { r, s } as BCrypt takes it: r and s, each of the
// curve's size, big-endian. Empty when it is not that form or does not fit.
std::vector<unsigned char> ecdsaRawSignature(const der::Bytes& signature, std::size_t half) {
  der::Bytes in = signature;
  der::Tlv sequence;
  if (!der::nextTagged(&in, 0x30, &sequence) || in.size != 0) return {};
  der::Bytes numbers = sequence.content;
  std::vector<unsigned char> raw(2 * half, 0);
  for (int i = 0; i < 2; ++i) {
    der::Tlv number;
    if (!der::nextTagged(&numbers, 0x02, &number) || number.content.size == 0) return {};
    der::Bytes value = number.content;
    if (value.data[0] & 0x80) return {};  // negative
    while (value.size > 1 && value.data[0] == 0) {
      ++value.data;
      --value.size;
    }
    if (value.size > half) return {};
    std::memcpy(raw.data() + (i + 1) * half - value.size, value.data, value.size);
  }
  if (numbers.size != 0) return {};
  return raw;
}

// Whether signature verifies over digestValue with the certificate's public key.
bool signatureVerifies(PCCERT_CONTEXT certificate, SignatureForm form, const Digest& digest,
                       std::vector<unsigned char> digestValue, const der::Bytes& signature) {
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!cryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &certificate->pCertInfo->SubjectPublicKeyInfo,
                                   0, nullptr, &key)) {
    return false;
  }
  NTSTATUS status = -1;
  if (form == SignatureForm::rsa) {
    BCRYPT_PKCS1_PADDING_INFO padding{digest.algorithm};
    std::vector<unsigned char> value(signature.data, signature.data + signature.size);
    status = bcryptVerifySignature(key, &padding, digestValue.data(),
                                   static_cast<ULONG>(digestValue.size()), value.data(),
                                   static_cast<ULONG>(value.size()), BCRYPT_PAD_PKCS1);
  } else {
    const PublicKeySize curve = publicKeySize(certificate);
    const std::size_t half = curve.kind == KeyKind::ec ? (curve.bits + 7) / 8 : 0;
    std::vector<unsigned char> raw =
        half == 0 ? std::vector<unsigned char>() : ecdsaRawSignature(signature, half);
    if (!raw.empty()) {
      status = bcryptVerifySignature(key, nullptr, digestValue.data(),
                                     static_cast<ULONG>(digestValue.size()), raw.data(),
                                     static_cast<ULONG>(raw.size()), 0);
    }
  }
  bcryptDestroyKey(key);
  return status == 0;
}

}  // namespace

std::string signedContentFault(const der::Bytes& contentInfo, PCCERT_CONTEXT signer,
                               const der::Bytes& imageDigest) {
  const std::string malformed = "the signature is not one Authenticode SignedData";
  // ContentInfo { signedData, [0] SignedData }
  der::Bytes rest = contentInfo;
  der::Tlv info, type, explicitContent, signedData;
  if (!der::nextTagged(&rest, 0x30, &info) || rest.size != 0) return malformed;
  der::Bytes parts = info.content;
  if (!der::nextTagged(&parts, 0x06, &type) || !der::equal(type.content, kSignedData) ||
      !der::nextTagged(&parts, 0xA0, &explicitContent) || parts.size != 0) {
    return malformed;
  }
  rest = explicitContent.content;
  if (!der::nextTagged(&rest, 0x30, &signedData) || rest.size != 0) return malformed;

  // SignedData { version, digestAlgorithms, encapContentInfo, [0] certificates, [1] crls,
  // signerInfos }
  der::Tlv version, digestAlgorithms, encapsulated, certificates, crls, signerInfos;
  parts = signedData.content;
  if (!der::nextTagged(&parts, 0x02, &version) ||
      !der::nextTagged(&parts, 0x31, &digestAlgorithms) ||
      !der::nextTagged(&parts, 0x30, &encapsulated)) {
    return malformed;
  }
  der::nextIfTagged(&parts, 0xA0, &certificates);
  der::nextIfTagged(&parts, 0xA1, &crls);
  if (!der::nextTagged(&parts, 0x31, &signerInfos) || parts.size != 0) return malformed;

  // encapContentInfo { SpcIndirectData, [0] SpcIndirectDataContent }
  der::Tlv contentType, wrapped, indirect;
  parts = encapsulated.content;
  if (!der::nextTagged(&parts, 0x06, &contentType) ||
      !der::equal(contentType.content, kSpcIndirectData) ||
      !der::nextTagged(&parts, 0xA0, &wrapped) || parts.size != 0) {
    return malformed;
  }
  rest = wrapped.content;
  if (!der::nextTagged(&rest, 0x30, &indirect) || rest.size != 0) return malformed;
  // SpcIndirectDataContent { data, DigestInfo { algorithm, digest } }: the image digest in it
  // is the one WinVerifyTrust matched against the file's bytes.
  der::Tlv data, digestInfo, imageAlgorithm, image;
  parts = indirect.content;
  if (!der::nextTagged(&parts, 0x30, &data) || !der::nextTagged(&parts, 0x30, &digestInfo) ||
      parts.size != 0) {
    return malformed;
  }
  rest = digestInfo.content;
  if (!der::nextTagged(&rest, 0x30, &imageAlgorithm) || !der::nextTagged(&rest, 0x04, &image) ||
      rest.size != 0) {
    return malformed;
  }
  if (!der::equal(image.content, imageDigest)) {
    return "the signed content is not the one whose image digest was checked";
  }

  // One SignerInfo { version, issuerAndSerialNumber, digestAlgorithm, [0] signedAttrs,
  // signatureAlgorithm, signature, [1] unsignedAttrs }
  rest = signerInfos.content;
  der::Tlv signerInfo;
  if (!der::nextTagged(&rest, 0x30, &signerInfo) || rest.size != 0) {
    return "the signature has not exactly one signer";
  }
  der::Tlv signerVersion, signerId, digestAlgorithm, signedAttributes, signatureAlgorithm,
      signature, unsignedAttributes;
  parts = signerInfo.content;
  if (!der::nextTagged(&parts, 0x02, &signerVersion) || !der::nextTagged(&parts, 0x30, &signerId) ||
      !der::next(&parts, &digestAlgorithm) || !der::nextTagged(&parts, 0xA0, &signedAttributes) ||
      !der::next(&parts, &signatureAlgorithm) || !der::nextTagged(&parts, 0x04, &signature)) {
    return malformed;
  }
  der::nextIfTagged(&parts, 0xA1, &unsignedAttributes);  // a timestamp countersignature
  if (parts.size != 0) return malformed;

  CertificateFields fields;
  if (!readCertificate(signer, &fields)) return malformed;
  rest = signerId.content;
  der::Tlv issuer, serial;
  if (!der::nextTagged(&rest, 0x30, &issuer) || !der::nextTagged(&rest, 0x02, &serial) ||
      rest.size != 0 || !der::equal(issuer.whole, fields.issuer) ||
      !der::equal(serial.whole, fields.serialNumber)) {
    return "the signer is not the certificate whose chain was checked";
  }
  const Digest* digest = digestOf(digestAlgorithm);
  if (digest == nullptr) return "the signer's digest is not SHA-256, -384 or -512";
  const SignatureForm form = signatureFormOf(signatureAlgorithm, *digest);
  if (form == SignatureForm::none) return "the signer's signature algorithm is not known";

  // The signed attributes: the content's type, and the digest of the content's own bytes
  // (the SpcIndirectDataContent without its tag and length), each exactly once.
  int contentTypes = 0, messageDigests = 0;
  der::Bytes attributes = signedAttributes.content;
  const std::vector<unsigned char> contentDigest = digestOfParts(*digest, {indirect.content});
  if (contentDigest.empty()) return "the system cannot make the signer's digest";
  while (attributes.size > 0) {
    der::Tlv attribute, attributeType, values, value;
    if (!der::nextTagged(&attributes, 0x30, &attribute)) return malformed;
    der::Bytes attributeParts = attribute.content;
    if (!der::nextTagged(&attributeParts, 0x06, &attributeType) ||
        !der::nextTagged(&attributeParts, 0x31, &values) || attributeParts.size != 0) {
      return malformed;
    }
    const bool isContentType = der::equal(attributeType.content, kContentTypeAttribute);
    const bool isMessageDigest = der::equal(attributeType.content, kMessageDigestAttribute);
    if (!isContentType && !isMessageDigest) continue;
    der::Bytes valueBytes = values.content;
    if (!der::next(&valueBytes, &value) || valueBytes.size != 0) return malformed;
    if (isContentType) {
      ++contentTypes;
      if (value.tag != 0x06 || !der::equal(value.content, kSpcIndirectData)) {
        return "the signed content type is not the program's";
      }
    } else {
      ++messageDigests;
      if (value.tag != 0x04 ||
          !der::equal(value.content, der::Bytes{contentDigest.data(), contentDigest.size()})) {
        return "the signed digest is not the digest of the signed content";
      }
    }
  }
  if (contentTypes != 1 || messageDigests != 1) {
    return "the signed attributes do not name the content once";
  }

  // The signature is over the signed attributes as a SET (their [0] tag read as 0x31).
  static constexpr unsigned char kSetTag[] = {0x31};
  const std::vector<unsigned char> attributesDigest = digestOfParts(
      *digest, {der::Bytes{kSetTag, 1},
                der::Bytes{signedAttributes.whole.data + 1, signedAttributes.whole.size - 1}});
  if (attributesDigest.empty()) return "the system cannot make the signer's digest";
  if (!signatureVerifies(signer, form, *digest, attributesDigest, signature.content)) {
    return "the signer's signature over the signed attributes does not verify";
  }
  return {};
}

}  // namespace zemvo::platform::signature
