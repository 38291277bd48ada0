// The signed version attribute of the Linux program signature.
#include "platform/linux/signature_version_linux.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "platform/linux/owned.h"
#include "platform/program_file.h"

namespace zemvo::platform::signature {
namespace {

// Writes and reads one version string as a signed attribute of a CMS signer. Both directions build
// the same attribute type and apply the same length and character rule, so the reader returns no
// string that the writer would refuse. The writer reports failure through its error text, the
// reader through the empty Text.
constexpr char kVersionOid[] = "2.25.186036784281234821042480450275246241907";

using ObjectPtr = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;

ObjectPtr versionType() { return ObjectPtr(OBJ_txt2obj(kVersionOid, 1)); }

}  // namespace

bool isSignableVersion(const std::string& version) {
  // Bytes from 0x80 up fail whether char is signed or not: 0xE9 is either -23, below the first
  // bound, or 233, above the second.
  return !version.empty() && version.size() <= kLongestSignedVersion &&
         std::all_of(version.begin(), version.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

bool addSignedVersion(CMS_SignerInfo* signer, const std::string& version, std::string* error) {
  if (!isSignableVersion(version)) {
    *error = "the version must be 1 to " + std::to_string(kLongestSignedVersion) +
             " printable ASCII characters without spaces";
    return false;
  }
  const ObjectPtr type = versionType();
  // The length check above also keeps the size within int for this call.
  if (!type || CMS_signed_add1_attr_by_OBJ(signer, type.get(), V_ASN1_UTF8STRING, version.data(),
                                           static_cast<int>(version.size())) != 1) {
    ERR_clear_error();
    *error = "cannot add the version to the signature";
    return false;
  }
  return true;
}

Text signedVersion(CMS_SignerInfo* signer) {
  const ObjectPtr type = versionType();
  if (!type) {
    ERR_clear_error();
    return Text("");
  }
  const int at = CMS_signed_get_attr_by_OBJ(signer, type.get(), -1);
  // The second search starts after the first match: with one at index 2 it looks from 3, and a hit
  // there means a duplicate.
  if (at < 0 || CMS_signed_get_attr_by_OBJ(signer, type.get(), at) >= 0) {
    ERR_clear_error();
    return Text("");
  }
  // The attribute still belongs to the signer, so it is not freed here.
  X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, at);
  if (attribute == nullptr || X509_ATTRIBUTE_count(attribute) != 1) return Text("");
  const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
  if (value == nullptr || value->type != V_ASN1_UTF8STRING) return Text("");
  const ASN1_STRING* text = value->value.utf8string;
  const std::string version(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                            static_cast<std::size_t>(ASN1_STRING_length(text)));
  return isSignableVersion(version) ? Text(std::string_view(version)) : Text("");
}

}  // namespace zemvo::platform::signature
