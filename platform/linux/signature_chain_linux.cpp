// The signer's chain: from the leaf through the certificates the signature carries up to one
// of the trust anchors, at the current time, at OpenSSL's security level 2 (keys of at least
// 112 bits of strength: RSA 2048; no certificate signed with MD5 or SHA-1), EC keys of at
// least 256 bits, for code signing in every certificate that limits its use
// (docs/signing.md).
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "platform/linux/signature_parts_linux.h"
#include "platform/signature_file.h"

namespace zemvo::platform::signature {
namespace {

constexpr std::size_t kMaxPemBytes = std::size_t{1} << 20;
constexpr int kSecurityLevel = 2;

using StoreCtxPtr = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;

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

// An extended key usage limits an authority and all it issues: each authority of the chain
// that carries one must allow code signing, or any usage (the leaf's own usage is the
// signer's check). OpenSSL 3.0 has no code-signing purpose for X509_verify_cert to check.
bool authoritiesAllowCodeSigning(STACK_OF(X509) * chain) {
  for (int i = 1; i < sk_X509_num(chain); ++i) {
    X509* certificate = sk_X509_value(chain, i);
    if ((X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) == 0) continue;
    if ((X509_get_extended_key_usage(certificate) & (XKU_CODE_SIGN | XKU_ANYEKU)) == 0) {
      return false;
    }
  }
  return true;
}

// Security level 2 takes EC keys from 224 bits (112 bits of strength); the policy, the
// same on both systems, asks for 256.
bool keysStrongEnough(STACK_OF(X509) * chain) {
  constexpr int kMinimumEcBits = 256;
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    EVP_PKEY* key = X509_get0_pubkey(sk_X509_value(chain, i));
    if (key == nullptr) return false;
    if (EVP_PKEY_base_id(key) == EVP_PKEY_EC && EVP_PKEY_get_bits(key) < kMinimumEcBits) {
      return false;
    }
  }
  return true;
}

}  // namespace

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

SignatureCheck checkChain(X509_STORE* anchors, X509* leaf, STACK_OF(X509) * carried) {
  StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), anchors, leaf, carried) != 1) {
    ERR_clear_error();
    return refusedSignature(SignatureVerdict::unreadable, "out of memory");
  }
  X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(context.get()), kSecurityLevel);
  if (X509_verify_cert(context.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    const std::string detail = X509_verify_cert_error_string(error);
    if (error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID) {
      return refusedSignature(SignatureVerdict::expired, detail);
    }
    return refusedSignature(SignatureVerdict::untrustedChain, detail);
  }
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  if (!keysStrongEnough(chain)) {
    return refusedSignature(SignatureVerdict::untrustedChain,
                            "a key of the chain is weaker than RSA 2048 or EC 256");
  }
  // A certificate outside the chain is not verified by anything: none may travel.
  if (carried == nullptr || !onlyChainCertificates(carried, chain)) {
    return refusedSignature(SignatureVerdict::badSignature,
                            "the structure carries a certificate outside the signer's chain");
  }
  if (!authoritiesAllowCodeSigning(chain)) {
    return refusedSignature(SignatureVerdict::notCodeSigning,
                            "an authority of the chain is limited to other usages");
  }
  SignatureCheck check;
  check.verdict = SignatureVerdict::verified;
  return check;
}

}  // namespace zemvo::platform::signature
