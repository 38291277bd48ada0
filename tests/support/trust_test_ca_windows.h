// Windows tests only: makes the test certificate authority of recording_server.py a trusted
// root of the current user, so that WinINet verifies the test server's certificate. Under
// Wine this changes only the build's own prefix.
#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zemvo::testing {

// True when the DER certificate at path is (now) in the user's root store.
inline bool trustTestAuthority(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<BYTE> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.empty()) return false;
  return CertAddEncodedCertificateToSystemStoreA("Root", der.data(),
                                                 static_cast<DWORD>(der.size())) != FALSE;
}

}  // namespace zemvo::testing
