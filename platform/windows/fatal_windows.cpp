// The fatal message and the immediate exit on Windows, and the search for libraries, which
// lives here because every program that uses the platform (and so can end fatally) links
// this file: the updater, the release tool and the tests.
#include <windows.h>

#include <string>

#include "platform/lifecycle_internal.h"

namespace zemvo::platform {
namespace {

// Libraries loaded at run time by name come from the system folder only, never from the
// program's folder (where downloads land) or the working directory; this covers the ones
// Windows itself loads on the program's behalf (the window's theme, a message box). Run
// before main and before every other static initialiser, so that nothing is loaded by the
// ordinary search first. SetDefaultDllDirectories is looked up rather than imported: a
// Windows 7 without the update that brought it would refuse to start a program importing
// it; there the working directory at least leaves the search.
__attribute__((constructor(101))) void restrictLibrarySearch() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefaultDllDirectories && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  SetDllDirectoryW(L"");
}

}  // namespace

void showFatalMessage(const Text& message) {
  // The message is code page 936; shown through the wide-character call so that it reads
  // correctly on a system of any locale. Converted here with the imported function, not with
  // cp936ToUtf16: that binds MultiByteToWideChar by name, and a binding that fails is itself
  // a fatal end, which would come back here.
  const char* bytes = message.c_str() ? message.c_str() : "";
  int units = MultiByteToWideChar(936, 0, bytes, -1, nullptr, 0);
  std::wstring wide(units > 0 ? units : 1, L'\0');
  if (units > 0) MultiByteToWideChar(936, 0, bytes, -1, wide.data(), units);
  MessageBoxW(nullptr, wide.c_str(), L"", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

[[noreturn]] void exitProcessNow(int exitCode) { ExitProcess(static_cast<UINT>(exitCode)); }

}  // namespace zemvo::platform
