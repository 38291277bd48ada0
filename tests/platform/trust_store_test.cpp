// Linux: which authorities the transfers' one store holds, checked the way a TLS handshake
// checks a peer (OpenSSL's verification against the store, with the store's own flags). The
// fault server's test authority plays a system authority, placed in a scratch copy of the
// system's layout: a bundle, and a folder of hashed names as update-ca-certificates writes it.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/linux/trust_store_linux.h"
#include "tests/downloader/fault_server_client.h"
#include "tests/support/scratch_folder.h"

namespace zemvo::platform::curl_detail {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::servers::faultDir;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

Certificate readCertificate(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  Certificate c(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return c;
}

// Whether a store made from sources vouches for the certificate in the PEM file peer.
bool accepts(const TrustSources& sources, const std::string& peer) {
  Certificate leaf = readCertificate(peer);
  X509_STORE* store = makeTrustStore(sources);
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  bool verified = leaf && store && context &&
                  X509_STORE_CTX_init(context, store, leaf.get(), nullptr) == 1 &&
                  X509_verify_cert(context) == 1;
  X509_STORE_CTX_free(context);
  X509_STORE_free(store);
  return verified;
}

// The name OpenSSL looks the authority up by in a hashed folder.
std::string hashedName(const std::string& authority) {
  Certificate ca = readCertificate(authority);
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", ca ? X509_subject_name_hash(ca.get()) : 0UL);
  return name;
}

void copyFile(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// A scratch system store: ca-certificates.crt, and certs/ holding what each case puts there.
struct SystemStore {
  ScratchFolder root{"trust-store"};
  std::string bundle = (root / "ca-certificates.crt").string();
  std::string folder = (root / "certs").string();
  SystemStore() { fs::create_directories(folder); }
};

enum class Folder {
  authorityHashed,    // the authority's file and its hashed name, a link to it
  otherHashed,        // a hashed name, but not the authority's
  authorityUnhashed,  // the authority's file under a plain name only
  danglingHashed,     // the authority's hashed name, a link to nothing
  missing,            // no folder at all
};

TEST(TrustStore, TheSystemFolderIsReadAloneWhereItHoldsHashedAuthorities) {
  const std::string ca = faultDir() + "/ca.pem";
  const std::string server = faultDir() + "/server.pem";
  const std::string untrusted = faultDir() + "/untrusted.pem";
  ASSERT_TRUE(readCertificate(ca) && readCertificate(server) && readCertificate(untrusted))
      << "fault server's authority missing in " << faultDir();

  struct Case {
    const char* name;
    Folder folder;
    bool authorityInBundle;
    bool asTestBundle;  // the bundle given as a test program's own
    bool accepted;      // the server signed by the authority
  };
  const Case cases[] = {
      {"folder has it, bundle not", Folder::authorityHashed, false, false, true},
      {"folder has it, bundle too", Folder::authorityHashed, true, false, true},
      // A usable folder wins: the bundle is not read at all.
      {"folder lacks it, bundle has it", Folder::otherHashed, true, false, false},
      {"folder without hashed names, bundle has it", Folder::authorityUnhashed, true, false, true},
      {"folder without hashed names, bundle not", Folder::authorityUnhashed, false, false, false},
      {"hashed name leads nowhere, bundle has it", Folder::danglingHashed, true, false, true},
      {"no folder, bundle has it", Folder::missing, true, false, true},
      {"no folder, no bundle", Folder::missing, false, false, false},
      // A test program's bundle is read as before, the folder beside it.
      {"test bundle has it, folder lacks it", Folder::otherHashed, true, true, true},
      {"test bundle lacks it, folder has it", Folder::authorityHashed, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemStore system;
    const fs::path folder(system.folder);
    switch (c.folder) {
      case Folder::authorityHashed:
        copyFile(ca, folder / "Zemvo_Test_CA.pem");
        fs::create_symlink("Zemvo_Test_CA.pem", folder / hashedName(ca));
        break;
      case Folder::otherHashed:
        // The untrusted certificate under a name that is not its own hash: a hashed entry
        // that no lookup for either certificate's issuer finds.
        copyFile(untrusted, folder / "Other.pem");
        fs::create_symlink("Other.pem", folder / "00000000.0");
        break;
      case Folder::authorityUnhashed:
        copyFile(ca, folder / "Zemvo_Test_CA.pem");
        break;
      case Folder::danglingHashed:
        fs::create_symlink("Gone.pem", folder / hashedName(ca));
        break;
      case Folder::missing:
        fs::remove(folder);
        break;
    }
    if (c.authorityInBundle) {
      copyFile(ca, system.bundle);
    } else {
      std::ofstream empty(system.bundle);
    }
    const TrustSources sources =
        c.asTestBundle ? chooseTrustSources(system.bundle.c_str(), nullptr, system.folder.c_str())
                       : chooseTrustSources(nullptr, system.bundle.c_str(), system.folder.c_str());
    EXPECT_EQ(accepts(sources, server), c.accepted);
    EXPECT_FALSE(accepts(sources, untrusted));
  }
}

}  // namespace
}  // namespace zemvo::platform::curl_detail
