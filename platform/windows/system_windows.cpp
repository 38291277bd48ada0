// The shell and profile services on Windows, all through the wide API: SHGetFolderPathW,
// GetPrivateProfileStringW, GetModuleFileNameW, and the wide command line (GetCommandLineW,
// CommandLineToArgvW). Paths cross to and from code page 936 exactly (wide_path.h).
// shell32's two functions are bound by name from the system folder, not imported: shell32's
// own imports (shcore.dll, under Wine) would otherwise load by the program's search order,
// from the updater's folder, before any of its code runs.
#include <windows.h>
// shellapi.h and shlobj.h after windows.h: they need its types.
#include <shellapi.h>
#include <shlobj.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/windows/bound_function.h"
#include "platform/windows/wide_path.h"

namespace zemvo::platform {
namespace {

BoundFunction<decltype(&::SHGetFolderPathW)> shGetFolderPath{"shell32.dll", "SHGetFolderPathW"};
BoundFunction<decltype(&::CommandLineToArgvW)> commandLineToArgv{"shell32.dll",
                                                                 "CommandLineToArgvW"};

}  // namespace

Text documentsFolderPath() {
  wchar_t path[MAX_PATH] = {};
  // Without CSIDL_FLAG_CREATE a missing folder is not created.
  if (FAILED(shGetFolderPath(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path))) {
    return Text();
  }
  return textOfWideName(path).value_or(Text());
}

namespace {

// Whether the INI file begins with the UTF-16 little-endian byte order mark: the system then
// gives its values as written, else as it read them from the ANSI code page.
bool isUtf16File(const std::wstring& file) {
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  unsigned char mark[2] = {};
  DWORD read = 0;
  const bool utf16 = ReadFile(handle, mark, sizeof mark, &read, nullptr) && read == 2 &&
                     mark[0] == 0xFF && mark[1] == 0xFE;
  CloseHandle(handle);
  return utf16;
}

// The bytes of an ANSI file's value: the system decoded them with the ANSI code page, which
// gives every byte back unchanged on the way back.
std::string ansiBytes(std::wstring_view value) {
  const int count = static_cast<int>(value.size());
  const int size =
      WideCharToMultiByte(CP_ACP, 0, value.data(), count, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, value.data(), count, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

}  // namespace

Text readProfileString(const Text& file, const Text& section, const Text& key) {
  if (file.empty() || section.empty() || key.empty()) return Text();
  const std::optional<std::wstring> path = wideName(file);
  const std::optional<std::wstring> wideSection = wideName(section);
  const std::optional<std::wstring> wideKey = wideName(key);
  if (!path || !wideSection || !wideKey) return Text();
  constexpr DWORD kBufferSize = 10240;
  std::wstring buffer(kBufferSize, L'\0');
  const DWORD n = GetPrivateProfileStringW(wideSection->c_str(), wideKey->c_str(), nullptr,
                                           buffer.data(), kBufferSize, path->c_str());
  if (n == 0) return Text();
  buffer.resize(n);
  // A value is text, not a name: the text rule (a character without a form becomes '?').
  std::string bytes = isUtf16File(*path)
                          ? utf16ToCp936(std::u16string(buffer.begin(), buffer.end()))
                          : ansiBytes(buffer);
  if (bytes.size() > kBufferSize - 1) bytes.resize(kBufferSize - 1);
  return Text(std::string_view(bytes));
}

Text programFolder() {
  // The longest path the wide API takes; no separator inside a character to step over.
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return Text();
  path.resize(n);
  const std::size_t separator = path.rfind(L'\\');
  if (separator == std::wstring::npos) return Text();
  path.resize(separator);
  return textOfWideName(path).value_or(Text());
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

std::string pathForPeople(const Text& path) { return std::string(path.view()); }

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::vector<std::string> commandLineArguments(int argc, const char* const* argv) {
  int count = 0;
  const std::unique_ptr<LPWSTR, LocalFreeDeleter> wide(
      commandLineToArgv(GetCommandLineW(), &count));
  // The wide line must split as the C runtime split argv, or the two would disagree about
  // which argument is which.
  if (!wide || count != argc) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(toUtf8(wide.get()[i]));
  return out;
}

}  // namespace zemvo::platform
