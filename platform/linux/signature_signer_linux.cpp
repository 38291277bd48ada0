// The signer's certificate: its one common name, and that it is an end entity made for
// code signing (docs/signing.md).
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/linux/signature_parts_linux.h"

namespace zemvo::platform::signature {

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
  // A zero byte would end the name for a reader that stops there ("Zemvo Software\0.evil").
  if (name.find('\0') != std::string::npos) return Text();
  // Exactly: the display conversion's '?' for what has no form would make another
  // publisher's name the publisher's ("Zemvo Software" U+2603 U+2603 as "Zemvo Software??");
  // a name without an exact form is nobody's here.
  const std::optional<std::string> exact = utf16ToCp936Exactly(utf8ToUtf16(name));
  if (!exact) return Text();
  return Text(std::string_view(*exact));
}

bool isCodeSigningLeaf(X509* leaf) {
  const std::uint32_t flags = X509_get_extension_flags(leaf);
  // X509_check_ca also counts a key usage of certificate signing and old-style CAs.
  if ((flags & EXFLAG_CA) != 0 || X509_check_ca(leaf) != 0) return false;
  if ((flags & EXFLAG_KUSAGE) == 0 || (X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) == 0) {
    return false;
  }
  return (flags & EXFLAG_XKUSAGE) != 0 && (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) != 0;
}

}  // namespace zemvo::platform::signature
