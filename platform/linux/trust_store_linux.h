// The store of authorities that the libcurl transfers verify TLS peers against: where it is
// read from, and the store itself.
//
// Threads: any. The store made is OpenSSL's, which may be shared between threads.
#pragma once

#include <openssl/types.h>

namespace zemvo::platform::curl_detail {

// What a store is read from. Either may be null.
struct TrustSources {
  // A PEM file, every authority of it decoded when the store is made.
  const char* bundle = nullptr;
  // A folder of authorities under their hashed subject names (NNNNNNNN.0, as
  // update-ca-certificates and openssl rehash write them): each is read the first time a
  // chain needs an issuer of that name, and then kept in the store.
  const char* folder = nullptr;
};

// The sources for a process. testBundle: a test program's own bundle
// (trustedAuthorityBundle()), read as libcurl would read it, with the system's folder beside
// it. Otherwise the system's store as libcurl names it (systemBundle, systemFolder): the
// folder alone where it holds hashed authorities, since the bundle is written from the same
// certificates and decoding all of it up front costs about a megabyte for the few a peer ever
// needs; the bundle where there is no such folder. Never more authorities than the bundle
// and the folder together.
TrustSources chooseTrustSources(const char* testBundle, const char* systemBundle,
                                const char* systemFolder);

// True when folder names a folder holding at least one authority under a hashed name that
// can be opened as a regular file, among its first 10 000 entries.
bool holdsHashedAuthorities(const char* folder);

// A new store of the authorities of sources, with libcurl's verification flags (the store's
// issuers before the peer's, and an authority in the store may be an intermediate one), or
// null when OpenSSL could not make one. A file that cannot be read leaves the store without
// its authorities: a peer they would vouch for is refused, never let through.
X509_STORE* makeTrustStore(const TrustSources& sources);

}  // namespace zemvo::platform::curl_detail
