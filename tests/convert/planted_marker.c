// A library planted beside a program under the name of a system library (uxtheme.dll,
// comctl32.dll, wininet.dll, ...), as a file in a download folder could be. Should the
// program ever take it, its start-up code leaves a mark beside it: an empty file named like
// the library with ".ran" added. It offers the two functions the updater's window once
// imported from uxtheme.dll and comctl32.dll, so that a program that takes it keeps running
// and every library it takes leaves its mark, not only the first.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH + 8];
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      lstrcpyW(path + length, L".ran");
      HANDLE mark = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
      if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
    }
  }
  return TRUE;
}

__declspec(dllexport) HRESULT WINAPI SetWindowTheme(HWND window, LPCWSTR app, LPCWSTR id) {
  (void)window;
  (void)app;
  (void)id;
  return S_OK;
}

__declspec(dllexport) BOOL WINAPI InitCommonControlsEx(const void* controls) {
  (void)controls;
  return TRUE;
}
