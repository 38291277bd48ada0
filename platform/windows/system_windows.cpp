// The shell and profile services on Windows: SHGetSpecialFolderPathA,
// GetPrivateProfileStringA and GetModuleFileNameA.
#include <windows.h>
// shlobj.h after windows.h: it needs its types.
#include <shlobj.h>

#include <string>

#include "platform/system.h"

namespace zemvo::platform {

Text documentsFolderPath() {
  char path[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathA(nullptr, path, CSIDL_PERSONAL, FALSE)) return Text();
  return Text(path);
}

Text readProfileString(const Text& file, const Text& section, const Text& key) {
  if (file.empty() || section.empty() || key.empty()) return Text();
  constexpr DWORD kBufferSize = 10240;
  std::string buffer(kBufferSize, '\0');
  const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), nullptr, buffer.data(),
                                           kBufferSize, file.c_str());
  if (n == 0) return Text();
  buffer.resize(n);
  return Text(std::string_view(buffer));
}

Text programFolder() {
  char path[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Text();
  int lastSeparator = -1;
  for (DWORD i = 0; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (byte >= 0x80) {
      ++i;  // the second byte of a two-byte character may be 0x5C
    } else if (byte == '\\') {
      lastSeparator = static_cast<int>(i);
    }
  }
  if (lastSeparator < 0) return Text();
  return Text(std::string_view(path, static_cast<std::size_t>(lastSeparator)));
}

}  // namespace zemvo::platform
