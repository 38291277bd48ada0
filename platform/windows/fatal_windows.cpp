// The fatal message and the immediate exit on Windows.
#include <windows.h>

#include <string>

#include "platform/lifecycle_internal.h"

namespace zemvo::platform {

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
