// The shell and profile services on Windows: SHGetSpecialFolderPathA,
// GetPrivateProfileStringA, GetModuleFileNameA, and the wide command line
// (GetCommandLineW, CommandLineToArgvW).
#include <windows.h>
// shellapi.h and shlobj.h after windows.h: they need its types.
#include <shellapi.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "text/path_characters.h"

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
  // The second byte of a two-byte character may be 0x5C; 0x80 stands alone.
  const std::string_view bytes(path, n);
  for (std::size_t i = 0; i < bytes.size(); i += pathCharacterLength(bytes, i)) {
    if (bytes[i] == '\\') lastSeparator = static_cast<int>(i);
  }
  if (lastSeparator < 0) return Text();
  return Text(std::string_view(path, static_cast<std::size_t>(lastSeparator)));
}

namespace {

// CommandLineToArgvW's array, freed with LocalFree.
struct LocalFreeDeleter {
  void operator()(LPWSTR* block) const { LocalFree(block); }
};

std::string toUtf8(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int count = 0;
  const std::unique_ptr<LPWSTR, LocalFreeDeleter> wide(
      CommandLineToArgvW(GetCommandLineW(), &count));
  // The wide line must split as the C runtime split argv, or the two would disagree about
  // which argument is which.
  if (!wide || count != argc) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(toUtf8(wide.get()[i]));
  return out;
}

}  // namespace zemvo::platform
