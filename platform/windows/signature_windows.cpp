// The Windows program signature: Authenticode, checked by WinVerifyTrust on the open handle
// (WINTRUST_ACTION_GENERIC_VERIFY_V2, no user interface, no revocation checks, no network
// retrieval), then the signer chain's own trust status, and the rules of
// signature_rules_windows.cpp: the code-signing usage, the certificate table's one whole
// entry at the file's end, strong digests and the signer's one common name against the
// publisher; and signature_content_windows.cpp: the signer's signature tied to this program's
// content. wintrust.dll, crypt32.dll and bcrypt.dll are bound by name from the system folder.
//
// The chain status is read because Wine's WinVerifyTrust checks only the image hash and the
// signature value: it returns 0 for a self-signed certificate, a chain to an untrusted root
// and an expired certificate alike (docs/signing.md). On Windows the check agrees with
// WinVerifyTrust and costs nothing.
#include <windows.h>
// After windows.h, which they build on.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// After wincrypt.h, whose types it uses.
#include <mssip.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/program_file.h"
#include "platform/signature_file.h"
#include "platform/windows/bound_function.h"
#include "platform/windows/file_handle.h"
#include "platform/windows/signature_parts_windows.h"
#include "platform/windows/signature_version_windows.h"

namespace zemvo::platform {
namespace {

// The largest program read, the same bound as the update download's.
constexpr LONGLONG kMaxFileBytes = kLargestVerifiedProgram;

BoundFunction<decltype(&::WinVerifyTrust)> winVerifyTrust{"wintrust.dll", "WinVerifyTrust"};
BoundFunction<decltype(&::WTHelperProvDataFromStateData)> provDataFromStateData{
    "wintrust.dll", "WTHelperProvDataFromStateData"};
BoundFunction<decltype(&::WTHelperGetProvSignerFromChain)> provSignerFromChain{
    "wintrust.dll", "WTHelperGetProvSignerFromChain"};

std::string hexCode(LONG code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

SignatureVerdict verdictOfTrustResult(LONG result) {
  switch (static_cast<unsigned long>(result)) {
    case 0x800B0100:  // TRUST_E_NOSIGNATURE
    case 0x800B0003:  // TRUST_E_SUBJECT_FORM_UNKNOWN
      return SignatureVerdict::noSignature;
    case 0x800B0101:  // CERT_E_EXPIRED
      return SignatureVerdict::expired;
    case 0x800B0110:  // CERT_E_WRONG_USAGE
      return SignatureVerdict::notCodeSigning;
    case 0x800B0109:  // CERT_E_UNTRUSTEDROOT
    case 0x800B010A:  // CERT_E_CHAINING
    case 0x800B010C:  // CERT_E_REVOKED
    case 0x800B010D:  // CERT_E_UNTRUSTEDTESTROOT
    case 0x800B0111:  // TRUST_E_EXPLICIT_DISTRUST
    case 0x800B0112:  // CERT_E_UNTRUSTEDCA
    case 0x80096019:  // TRUST_E_BASIC_CONSTRAINTS
      return SignatureVerdict::untrustedChain;
    default:  // TRUST_E_BAD_DIGEST, TRUST_E_CERT_SIGNATURE, a damaged signature, ...
      return SignatureVerdict::badSignature;
  }
}

// The chain's status bits that refuse a signature; the not-time-valid bit is excused for a
// timestamped signature, which stays valid after its certificate has expired.
SignatureCheck checkChainStatus(DWORD status, bool timestamped) {
  constexpr DWORD kTimeBits = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_CTL_IS_NOT_TIME_VALID;
  if (timestamped) status &= ~kTimeBits;
  if ((status & ~(kTimeBits | CERT_TRUST_IS_NOT_VALID_FOR_USAGE)) != 0) {
    return refusedSignature(SignatureVerdict::untrustedChain,
                            "chain status " + hexCode(LONG(status)));
  }
  if ((status & kTimeBits) != 0) return refusedSignature(SignatureVerdict::expired);
  if ((status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0) {
    return refusedSignature(SignatureVerdict::notCodeSigning);
  }
  SignatureCheck check;
  check.verdict = SignatureVerdict::verified;
  return check;
}

// True when the signature carries a valid timestamp countersignature whose time lies in the
// signer certificate's validity: such a signature stays valid after the certificate expires.
bool timestamped(const CRYPT_PROVIDER_SGNR& signer, PCCERT_CONTEXT leaf) {
  if (signer.csCounterSigners == 0 || signer.pasCounterSigners == nullptr) return false;
  if (signer.pasCounterSigners[0].dwError != 0) return false;
  const FILETIME& at = signer.sftVerifyAsOf;
  return CompareFileTime(&leaf->pCertInfo->NotBefore, &at) <= 0 &&
         CompareFileTime(&at, &leaf->pCertInfo->NotAfter) <= 0;
}

// Closes the verification's state whichever way the checks end.
class TrustState {
 public:
  explicit TrustState(WINTRUST_DATA* data) : data_(data) {}
  TrustState(const TrustState&) = delete;
  TrustState& operator=(const TrustState&) = delete;
  ~TrustState() {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    data_->dwStateAction = WTD_STATEACTION_CLOSE;
    winVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, data_);
  }

 private:
  WINTRUST_DATA* data_;
};

SignatureCheck verifyHandle(HANDLE file, const std::u16string& widePath,
                            const SignaturePolicy& policy) {
  LARGE_INTEGER size{};
  if (file == INVALID_HANDLE_VALUE || file == nullptr || GetFileType(file) != FILE_TYPE_DISK ||
      !GetFileSizeEx(file, &size) || size.QuadPart <= 0) {
    return refusedSignature(SignatureVerdict::unreadable);
  }
  if (size.QuadPart > kMaxFileBytes)
    return refusedSignature(SignatureVerdict::unreadable, "larger than 1 GiB");

  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = reinterpret_cast<LPCWSTR>(widePath.c_str());
  fileInfo.hFile = file;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = winVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  const TrustState state(&data);

  auto rewind = [file] {
    LARGE_INTEGER start{};
    SetFilePointerEx(file, start, nullptr, FILE_BEGIN);  // WinVerifyTrust moves the pointer
  };
  if (result != 0) {
    rewind();
    return refusedSignature(verdictOfTrustResult(result), "WinVerifyTrust " + hexCode(result));
  }

  CRYPT_PROVIDER_DATA* provider = provDataFromStateData(data.hWVTStateData);
  CRYPT_PROVIDER_SGNR* signer =
      provider != nullptr ? provSignerFromChain(provider, 0, FALSE, 0) : nullptr;
  if (signer == nullptr) return refusedSignature(SignatureVerdict::badSignature, "no signer");
  PCCERT_CHAIN_CONTEXT chain = signer->pChainContext;
  if (chain == nullptr || chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
    return refusedSignature(SignatureVerdict::untrustedChain, "no signer chain");
  }
  PCCERT_CONTEXT leaf = chain->rgpChain[0]->rgpElement[0]->pCertContext;
  const Text name = signature::signerCommonName(leaf);
  auto named = [&name](SignatureCheck check) {
    check.signer = name;
    return check;
  };

  SignatureCheck check =
      checkChainStatus(chain->TrustStatus.dwErrorStatus, timestamped(*signer, leaf));
  std::string signedData;
  const std::string tableFault = signature::certificateTableFault(
      file, static_cast<std::uint64_t>(size.QuadPart), &signedData);
  rewind();
  if (check.verdict != SignatureVerdict::verified) return named(check);
  check = signature::chainPolicy(*chain->rgpChain[0]);
  if (check.verdict != SignatureVerdict::verified) return named(check);
  if (!signature::hasCodeSigningUsage(leaf)) {
    return named(refusedSignature(SignatureVerdict::notCodeSigning));
  }
  if (!tableFault.empty())
    return named(refusedSignature(SignatureVerdict::badSignature, tableFault));
  const std::string digest = signature::digestFault(*provider, *signer);
  if (!digest.empty()) return named(refusedSignature(SignatureVerdict::badSignature, digest));
  // The signer's signature tied to this program's content, which the platform leaves open.
  const CRYPT_HASH_BLOB& image = provider->pPDSip->psIndirectData->Digest;
  const std::string content = signature::signedContentFault(
      {reinterpret_cast<const unsigned char*>(signedData.data()), signedData.size()}, leaf,
      {image.pbData, image.cbData});
  if (!content.empty()) return named(refusedSignature(SignatureVerdict::badSignature, content));
  if (name.isNull() || name.empty() || !(name == policy.publisher)) {
    return named(refusedSignature(SignatureVerdict::otherPublisher));
  }
  check.version = signature::signedProgramVersion(file, static_cast<std::uint64_t>(size.QuadPart));
  rewind();
  return named(check);
}

}  // namespace

SignatureCheck verifyProgramSignature(const ProgramFile& file, const SignaturePolicy& policy) {
  if (!file.isOpen()) return refusedSignature(SignatureVerdict::unreadable);
  return verifyHandle(reinterpret_cast<HANDLE>(file.nativeHandle()),
                      cp936ToUtf16(file.path().view()), policy);
}

SignatureCheck verifySignatureOfFile(const std::string& nativePath, const SignaturePolicy& policy) {
  // The tool's argument is UTF-8 (from the wide command line): it goes to the wide API as it
  // is, whatever the ANSI code page.
  const std::u16string units = utf8ToUtf16(nativePath);
  const std::wstring wide(units.begin(), units.end());
  FileHandle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return refusedSignature(SignatureVerdict::unreadable,
                            "cannot open, error " + std::to_string(GetLastError()));
  }
  return verifyHandle(file.get(), units, policy);
}

bool appendSignature(const SignRequest&, std::string* error) {
  *error =
      "Windows programs carry Authenticode signatures: sign them with osslsigncode "
      "(docs/signing.md); the appended signature is for Linux programs";
  return false;
}

}  // namespace zemvo::platform
