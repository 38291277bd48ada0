// The signer chain's policy, judged by the updater on the chain the platform built, the same
// policy as the Linux side's (docs/signing.md): Wine's verifier applies none of it, and
// Windows' own differs (it accepts RSA-1024, an intermediate signed with SHA-1 and a leaf
// without key usage). The certificates are read from their DER bytes; the Disallowed store
// through crypt32.dll, bound by name from the system folder.
#include <windows.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <string>

#include "platform/der_reader.h"
#include "platform/signature_file.h"
#include "platform/windows/bound_function.h"
#include "platform/windows/signature_parts_windows.h"

namespace zemvo::platform::signature {
namespace {

BoundFunction<decltype(&::CertOpenStore)> certOpenStore{"crypt32.dll", "CertOpenStore"};
BoundFunction<decltype(&::CertEnumCertificatesInStore)> certEnumCertificatesInStore{
    "crypt32.dll", "CertEnumCertificatesInStore"};
BoundFunction<decltype(&::CertCloseStore)> certCloseStore{"crypt32.dll", "CertCloseStore"};
BoundFunction<decltype(&::CertFreeCertificateContext)> certFreeCertificateContext{
    "crypt32.dll", "CertFreeCertificateContext"};

constexpr std::size_t kMinimumRsaBits = 2048;

constexpr unsigned char kBasicConstraints[] = {0x55, 0x1D, 0x13};
constexpr unsigned char kKeyUsage[] = {0x55, 0x1D, 0x0F};
constexpr unsigned char kExtendedKeyUsage[] = {0x55, 0x1D, 0x25};
constexpr unsigned char kCodeSigning[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03};
constexpr unsigned char kAnyUsage[] = {0x55, 0x1D, 0x25, 0x00};
constexpr unsigned char kDigitalSignature = 0x80;  // the key usage's bit 0
constexpr unsigned char kKeyCertSign = 0x04;       // bit 5

// RSASSA-PSS whose parameters name SHA-256, -384 or -512 as its hash (absent, the hash is
// SHA-1).
bool isStrongPss(const der::Bytes& algorithm) {
  constexpr unsigned char kPss[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
  constexpr unsigned char kSha2[][9] = {
      {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01},
      {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02},
      {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03},
  };
  der::Bytes rest = algorithm;
  der::Tlv whole, oid, parameters, hashField, hash, hashOid;
  if (!der::nextTagged(&rest, 0x30, &whole) || rest.size != 0) return false;
  der::Bytes parts = whole.content;
  if (!der::nextTagged(&parts, 0x06, &oid) || !der::equal(oid.content, kPss) ||
      !der::nextTagged(&parts, 0x30, &parameters) || parts.size != 0) {
    return false;
  }
  der::Bytes fields = parameters.content;
  if (!der::nextIfTagged(&fields, 0xA0, &hashField)) return false;
  der::Bytes inner = hashField.content;
  if (!der::nextTagged(&inner, 0x30, &hash) || inner.size != 0) return false;
  der::Bytes hashParts = hash.content;
  if (!der::nextTagged(&hashParts, 0x06, &hashOid)) return false;
  for (const auto& sha2 : kSha2) {
    if (der::equal(hashOid.content, sha2)) return true;
  }
  return false;
}

// The issuers' signature algorithms that may stand in a chain: SHA-256, -384 and -512 with
// RSA PKCS #1 v1.5 (parameters NULL), RSA-PSS or ECDSA (none). MD5, SHA-1 and anything
// unknown do not.
bool isStrongSignatureAlgorithm(const der::Bytes& algorithm) {
  constexpr unsigned char kRsa[][15] = {
      {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B, 0x05, 0x00},
      {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C, 0x05, 0x00},
      {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D, 0x05, 0x00},
  };
  constexpr unsigned char kEcdsa[][12] = {
      {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02},
      {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03},
      {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04},
  };
  for (const auto& known : kRsa) {
    if (der::equal(algorithm, known)) return true;
  }
  for (const auto& known : kEcdsa) {
    if (der::equal(algorithm, known)) return true;
  }
  return isStrongPss(algorithm);
}

bool isStrongKey(PCCERT_CONTEXT certificate) {
  const PublicKeySize key = publicKeySize(certificate);
  return (key.kind == KeyKind::rsa && key.bits >= kMinimumRsaBits) || key.kind == KeyKind::ec;
}

// What a certificate's extensions say about its use.
struct Usage {
  bool readable = true;
  bool ca = false;
  bool hasKeyUsage = false;
  unsigned char keyUsage = 0;  // the first byte of the bits: digital signature .. cert signing
  bool hasExtendedUsage = false;
  bool codeSigning = false;  // the extended usage names code signing or any usage
};

Usage usageOf(const der::Bytes& extensions) {
  Usage usage;
  der::Bytes rest = extensions;
  int basic = 0, key = 0, extended = 0;
  while (rest.size > 0) {
    der::Tlv extension, id, critical, value;
    if (!der::nextTagged(&rest, 0x30, &extension)) return Usage{false};
    der::Bytes parts = extension.content;
    if (!der::nextTagged(&parts, 0x06, &id)) return Usage{false};
    der::nextIfTagged(&parts, 0x01, &critical);
    if (!der::nextTagged(&parts, 0x04, &value) || parts.size != 0) return Usage{false};
    der::Bytes inner = value.content;
    der::Tlv body;
    if (der::equal(id.content, kBasicConstraints)) {
      ++basic;
      if (!der::nextTagged(&inner, 0x30, &body) || inner.size != 0) return Usage{false};
      der::Bytes fields = body.content;
      der::Tlv flag;
      if (der::nextIfTagged(&fields, 0x01, &flag)) {
        usage.ca = flag.content.size == 1 && flag.content.data[0] != 0;
      }
    } else if (der::equal(id.content, kKeyUsage)) {
      ++key;
      if (!der::nextTagged(&inner, 0x03, &body) || inner.size != 0 || body.content.size < 1) {
        return Usage{false};
      }
      usage.hasKeyUsage = true;
      usage.keyUsage = body.content.size > 1 ? body.content.data[1] : 0;
    } else if (der::equal(id.content, kExtendedKeyUsage)) {
      ++extended;
      if (!der::nextTagged(&inner, 0x30, &body) || inner.size != 0) return Usage{false};
      usage.hasExtendedUsage = true;
      der::Bytes purposes = body.content;
      while (purposes.size > 0) {
        der::Tlv purpose;
        if (!der::nextTagged(&purposes, 0x06, &purpose)) return Usage{false};
        if (der::equal(purpose.content, kCodeSigning) || der::equal(purpose.content, kAnyUsage)) {
          usage.codeSigning = true;
        }
      }
    }
  }
  if (basic > 1 || key > 1 || extended > 1) return Usage{false};  // which one holds?
  return usage;
}

// A system store of certificates, closed when done; null when there is none of that name.
class SystemStore {
 public:
  SystemStore(DWORD location, const wchar_t* name)
      : store_(certOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                             location | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG,
                             name)) {}
  SystemStore(const SystemStore&) = delete;
  SystemStore& operator=(const SystemStore&) = delete;
  ~SystemStore() {
    if (store_ != nullptr) certCloseStore(store_, 0);
  }

  // Whether the store holds a certificate of exactly these bytes.
  bool holds(PCCERT_CONTEXT certificate) const {
    if (store_ == nullptr) return false;
    for (PCCERT_CONTEXT held = certEnumCertificatesInStore(store_, nullptr); held != nullptr;
         held = certEnumCertificatesInStore(store_, held)) {
      if (der::equal(der::Bytes{held->pbCertEncoded, held->cbCertEncoded},
                     der::Bytes{certificate->pbCertEncoded, certificate->cbCertEncoded})) {
        certFreeCertificateContext(held);  // the enumeration ends here
        return true;
      }
    }
    return false;
  }

 private:
  HCERTSTORE store_;
};

SignatureCheck verified() {
  SignatureCheck check;
  check.verdict = SignatureVerdict::verified;
  return check;
}

}  // namespace

SignatureCheck chainPolicy(const CERT_SIMPLE_CHAIN& chain) {
  if (chain.cElement == 0) return refusedSignature(SignatureVerdict::untrustedChain, "no chain");
  const SystemStore userDisallowed(CERT_SYSTEM_STORE_CURRENT_USER, L"Disallowed");
  const SystemStore machineDisallowed(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Disallowed");
  // The chain's trust first: what no usage can mend.
  for (DWORD i = 0; i < chain.cElement; ++i) {
    PCCERT_CONTEXT certificate = chain.rgpElement[i]->pCertContext;
    CertificateFields fields;
    if (!readCertificate(certificate, &fields)) {
      return refusedSignature(SignatureVerdict::untrustedChain,
                              "a certificate of the chain cannot be read");
    }
    if (userDisallowed.holds(certificate) || machineDisallowed.holds(certificate)) {
      return refusedSignature(SignatureVerdict::untrustedChain,
                              "a certificate of the chain is in the Disallowed store");
    }
    if (!isStrongKey(certificate)) {
      return refusedSignature(SignatureVerdict::untrustedChain,
                              "a key of the chain is weaker than RSA 2048 or EC 256");
    }
    // The root's signature over itself proves nothing: the store vouches for it.
    const bool root = i + 1 == chain.cElement;
    if (!root && !isStrongSignatureAlgorithm(fields.signatureAlgorithm)) {
      return refusedSignature(SignatureVerdict::untrustedChain,
                              "a certificate of the chain is signed with MD5, SHA-1 or an "
                              "unknown algorithm");
    }
  }
  // Then the usages: an authority's extended usage limits all it issues.
  for (DWORD i = 0; i < chain.cElement; ++i) {
    CertificateFields fields;
    readCertificate(chain.rgpElement[i]->pCertContext, &fields);
    const Usage usage = usageOf(fields.extensions);
    if (!usage.readable) {
      return refusedSignature(SignatureVerdict::notCodeSigning,
                              "a certificate's usage cannot be read");
    }
    if (i > 0 && usage.hasExtendedUsage && !usage.codeSigning) {
      return refusedSignature(SignatureVerdict::notCodeSigning,
                              "an authority of the chain is limited to other usages");
    }
    if (i == 0 && (usage.ca || !usage.hasKeyUsage || (usage.keyUsage & kDigitalSignature) == 0 ||
                   (usage.keyUsage & kKeyCertSign) != 0)) {
      return refusedSignature(SignatureVerdict::notCodeSigning,
                              "the signer is not an end entity for digital signatures");
    }
  }
  return verified();
}

}  // namespace zemvo::platform::signature
