// Which certificate authorities the Linux HTTP transport trusts.
//
// The shipped program trusts the system's store (libcurl's own bundle, which Debian keeps
// with the system's certificates, administered through update-ca-certificates); nothing in
// its environment or its files puts another in its place. The definition that returns null
// lives in an object file of its own (http_transport_trust_linux.cpp) in the transport's
// library; a test program that defines this function itself links its own definition
// instead, and only there is the test authority trusted.
//
// Called on the thread of each request; must return a path that stays valid for the process.
#pragma once

namespace zemvo::platform {

// A PEM bundle that replaces the system's store, or null for the system's store.
const char* trustedAuthorityBundle();

}  // namespace zemvo::platform
