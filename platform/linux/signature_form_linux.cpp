// The signature blob's form. OpenSSL's reader takes BER as well as DER and skips what its
// verification does not use (the SignedData version, the digestAlgorithms set, unsigned
// attributes, another spelling of the signature algorithm, certificates outside the
// chain). A signature is accepted only in the one form that encodes what was verified, so
// that no byte of it can change, and none be added, and still verify (docs/signing.md).
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/der_reader.h"
#include "platform/linux/signature_parts_linux.h"

namespace zemvo::platform::signature {
namespace {

using AlgorPtr = Owned<X509_ALGOR, X509_ALGOR_free>;

using Der = der::Bytes;
using der::Tlv;

bool sameBytes(const Der& der, const std::string& bytes) {
  return der.size == bytes.size() && std::memcmp(der.data, bytes.data(), der.size) == 0;
}

bool isIntegerOne(const Tlv& tlv) {
  return tlv.tag == 0x02 && tlv.content.size == 1 && tlv.content.data[0] == 1;
}

std::string encoded(const X509_ALGOR* algorithm) {
  unsigned char* bytes = nullptr;
  const int count = algorithm != nullptr ? i2d_X509_ALGOR(algorithm, &bytes) : -1;
  std::string result;
  if (count > 0) result.assign(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(count));
  OPENSSL_free(bytes);
  ERR_clear_error();
  return result;
}

CMS_SignerInfo* onlySigner(CMS_ContentInfo* cms) {
  return sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
}

int digestNid(CMS_SignerInfo* signer) {
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, nullptr);
  const ASN1_OBJECT* object = nullptr;
  if (digest != nullptr) X509_ALGOR_get0(&object, nullptr, nullptr, digest);
  return OBJ_obj2nid(object);
}

// The digest algorithm as OpenSSL writes it (SHA-2: no parameters).
std::string digestEncoding(int nid) {
  AlgorPtr algorithm(X509_ALGOR_new());
  const EVP_MD* md = EVP_get_digestbynid(nid);
  if (!algorithm || md == nullptr) return {};
  X509_ALGOR_set_md(algorithm.get(), md);
  return encoded(algorithm.get());
}

// The signature algorithm as OpenSSL writes it for the key: rsaEncryption with a NULL
// parameter for RSA, ecdsa-with-SHAn without parameters for EC; other keys have none here.
std::string signatureEncoding(EVP_PKEY* key, int digest) {
  AlgorPtr algorithm(X509_ALGOR_new());
  if (!algorithm || key == nullptr) return {};
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr);
  } else if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
    int nid = NID_undef;
    if (OBJ_find_sigid_by_algs(&nid, digest, EVP_PKEY_EC) != 1) return {};
    X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(nid), V_ASN1_UNDEF, nullptr);
  } else {
    return {};
  }
  return encoded(algorithm.get());
}

}  // namespace

std::string shapeFault(CMS_ContentInfo* cms) {
  if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed || CMS_is_detached(cms) != 1 ||
      sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms)) != 1) {
    return "not a detached signature of one signer";
  }
  // A digest that collisions have broken (MD5, SHA-1) proves nothing about the bytes.
  const int digest = digestNid(onlySigner(cms));
  if (digest != NID_sha256 && digest != NID_sha384 && digest != NID_sha512) {
    return "the digest is not SHA-256, -384 or -512";
  }
  return {};
}

std::string formFault(CMS_ContentInfo* cms, const std::string& der, EVP_PKEY* signerKey,
                      SignerId* signerId) {
  unsigned char* reencoded = nullptr;
  const int reencodedBytes = i2d_CMS_ContentInfo(cms, &reencoded);
  const bool same = reencodedBytes > 0 && static_cast<std::size_t>(reencodedBytes) == der.size() &&
                    std::memcmp(reencoded, der.data(), der.size()) == 0;
  OPENSSL_free(reencoded);
  ERR_clear_error();
  if (!same) return "the structure is not in its one DER encoding";

  const int digest = digestNid(onlySigner(cms));
  const std::string digestDer = digestEncoding(digest);
  const std::string signatureDer = signatureEncoding(signerKey, digest);
  if (digestDer.empty() || signatureDer.empty()) {
    return "the signer's key or digest has no encoding here";
  }

  // ContentInfo { OID, [0] { SignedData { version, digestAlgorithms, encapContentInfo,
  // [0] certificates, [1] crls, signerInfos } } }
  const std::string malformed = "the SignedData is not in the expected form";
  Der rest{reinterpret_cast<const unsigned char*>(der.data()), der.size()};
  Tlv tlv;
  if (!der::nextTagged(&rest, 0x30, &tlv) || rest.size != 0) return malformed;
  Der info = tlv.content;
  if (!der::nextTagged(&info, 0x06, &tlv) || !der::nextTagged(&info, 0xA0, &tlv) ||
      info.size != 0) {
    return malformed;
  }
  Der explicitContent = tlv.content;
  if (!der::nextTagged(&explicitContent, 0x30, &tlv) || explicitContent.size != 0) return malformed;
  Der signedData = tlv.content;
  if (!der::next(&signedData, &tlv) || !isIntegerOne(tlv)) return "the SignedData version is not 1";
  if (!der::nextTagged(&signedData, 0x31, &tlv)) return malformed;
  Der digests = tlv.content;
  if (!der::nextTagged(&digests, 0x30, &tlv) || digests.size != 0 ||
      !sameBytes(tlv.whole, digestDer)) {
    return "the digest algorithms are not exactly the signer's one";
  }
  if (OBJ_obj2nid(CMS_get0_eContentType(cms)) != NID_pkcs7_data) {
    return "the signed content is not of type data";
  }
  if (!der::nextTagged(&signedData, 0x30, &tlv)) return malformed;
  Der encapsulated = tlv.content;
  if (!der::nextTagged(&encapsulated, 0x06, &tlv) || encapsulated.size != 0) return malformed;
  if (!der::next(&signedData, &tlv)) return malformed;
  if (tlv.tag == 0xA0 && !der::next(&signedData, &tlv)) return malformed;  // the certificates
  if (tlv.tag == 0xA1) return "the structure carries revocation lists";
  if (tlv.tag != 0x31 || signedData.size != 0) return malformed;
  Der signerInfos = tlv.content;
  if (!der::nextTagged(&signerInfos, 0x30, &tlv) || signerInfos.size != 0) {
    return "not exactly one signer";
  }
  // SignerInfo { version 1, issuerAndSerialNumber, digestAlgorithm, [0] signedAttrs,
  // signatureAlgorithm, signature } and nothing after it: unsigned attributes are covered
  // by no signature.
  Der signerInfo = tlv.content;
  if (!der::next(&signerInfo, &tlv) || !isIntegerOne(tlv) ||
      !der::nextTagged(&signerInfo, 0x30, &tlv)) {
    return "the signer is not named by issuer and serial number (version 1)";
  }
  *signerId = {tlv.whole.data, tlv.whole.size};
  if (!der::nextTagged(&signerInfo, 0x30, &tlv) || !sameBytes(tlv.whole, digestDer)) {
    return "the signer's digest algorithm is not in its one encoding";
  }
  if (!der::nextTagged(&signerInfo, 0xA0, &tlv)) return "the signer has no signed attributes";
  if (!der::nextTagged(&signerInfo, 0x30, &tlv) || !sameBytes(tlv.whole, signatureDer)) {
    return "the signature algorithm is not the one encoding for the signer's key";
  }
  if (!der::nextTagged(&signerInfo, 0x04, &tlv)) return malformed;
  if (signerInfo.size != 0) return "the signer carries unsigned attributes";
  return {};
}

// OpenSSL matches names in a canonical form (case and spaces folded).
bool namesLeaf(const SignerId& signerId, X509* leaf) {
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
  Der rest{signerId.data, signerId.size};
  Tlv tlv;
  return !expected.empty() && der::nextTagged(&rest, 0x30, &tlv) && rest.size == 0 &&
         sameBytes(tlv.content, expected);
}

}  // namespace zemvo::platform::signature
