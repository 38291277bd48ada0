// The transfers' store of authorities (trust_store_linux.h).
#include "platform/linux/trust_store_linux.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace zemvo::platform::curl_detail {
namespace {

bool given(const char* path) { return path != nullptr && *path != '\0'; }

// NNNNNNNN.D...: eight hexadecimal digits, a dot and a decimal suffix, the names OpenSSL
// looks up in a hashed folder (a ".rN" name is a revocation list, not an authority).
bool isHashedName(const char* name) {
  std::size_t i = 0;
  for (; i < 8; ++i) {
    if (std::strchr("0123456789abcdef", name[i]) == nullptr || name[i] == '\0') return false;
  }
  if (name[i++] != '.') return false;
  if (name[i] < '0' || name[i] > '9') return false;
  for (; name[i] != '\0'; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

struct CloseFolder {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

bool holdsHashedAuthorities(const char* folder) {
  if (!given(folder)) return false;
  std::unique_ptr<DIR, CloseFolder> d(opendir(folder));
  if (!d) return false;
  const int at = dirfd(d.get());
  // A folder so large that no authority shows among its first entries counts as none.
  constexpr int kMostEntriesLooked = 10000;
  int looked = 0;
  while (const dirent* entry = readdir(d.get())) {
    if (++looked > kMostEntriesLooked) return false;
    if (!isHashedName(entry->d_name)) continue;
    struct stat info {};
    // Links are followed (update-ca-certificates writes the hashed names as links).
    if (fstatat(at, entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode)) return true;
  }
  return false;
}

TrustSources chooseTrustSources(const char* testBundle, const char* systemBundle,
                                const char* systemFolder) {
  const char* folder = given(systemFolder) ? systemFolder : nullptr;
  if (given(testBundle)) return {testBundle, folder};
  if (holdsHashedAuthorities(folder)) return {nullptr, folder};
  return {given(systemBundle) ? systemBundle : nullptr, nullptr};
}

X509_STORE* makeTrustStore(const TrustSources& sources) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  if (given(sources.bundle)) X509_STORE_load_file(store, sources.bundle);
  if (given(sources.folder)) X509_STORE_load_path(store, sources.folder);
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  ERR_clear_error();
  return store;
}

}  // namespace zemvo::platform::curl_detail
