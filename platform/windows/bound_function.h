// Windows functions bound by library file name and function name at their first call.
//
//   inline BoundFunction<decltype(&::MultiByteToWideChar)> multiByteToWideChar{
//       "kernel32.dll", "MultiByteToWideChar"};
//   int units = multiByteToWideChar(65001, 0, bytes, count, nullptr, 0);
//
// The first call on any thread loads the library (once per library file, from the system
// folder only, and the libraries it imports from there too: never a file of that name
// planted beside the program or in the working directory, which for an updater is a
// download folder) and looks the function up (GetProcAddress); the address found serves every later
// call. Safe from any thread at once: the lookup runs under one lock, later calls read one atomic.
// A library that cannot be loaded or a function that is not in it is the fatal end
// (platform::fatalError), with a message naming the library file and the function.
// The libraries loaded here belong to this file: they are freed with FreeLibrary at the
// orderly end (atPlatformRelease), and the addresses are forgotten with them.
//
// A BoundFunction is meant to be a namespace-scope object: its constructor is constexpr, so
// it is usable before any dynamic initialisation, and it is never destroyed mid-run.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/lifecycle.h"
#include "text/text.h"

namespace zemvo::platform {
namespace bound_detail {

using AnyFunction = void (*)();

struct LoadedLibrary {
  const char* file;
  HMODULE module;
};

// Everything bound so far: the libraries to free and the address slots to clear. The lock
// is recursive: an allocation that fails inside it is the fatal end on the same thread,
// which frees the libraries.
struct Registry {
  std::recursive_mutex mutex;
  std::vector<LoadedLibrary> libraries;
  std::vector<std::atomic<AnyFunction>*> slots;
  bool releaseRegistered = false;
};

inline Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: bound calls may come late
  return *instance;
}

inline void releaseBoundLibraries() {
  Registry& r = registry();
  std::vector<LoadedLibrary> libraries;
  {
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    for (std::atomic<AnyFunction>* slot : r.slots) slot->store(nullptr);
    r.slots.clear();
    libraries.swap(r.libraries);
    r.releaseRegistered = false;
  }
  for (auto it = libraries.rbegin(); it != libraries.rend(); ++it) FreeLibrary(it->module);
}

// Loads file from the system folder, and the libraries it imports from there too: a library
// loaded by its full path alone still takes its own imports by the ordinary search, program
// folder first. Null when it is not there. A Windows 7 without the update that brought the
// search flags rejects them; there the full path with the altered search order gives the
// same (the library's own folder, the system folder, is searched first for its imports).
// The wide calls: the system folder's path is taken as the system gives it, whatever the
// ANSI code page can hold. file is an ASCII library name.
inline HMODULE loadSystemLibrary(const char* file) {
  std::wstring name;
  for (const char* c = file; *c != '\0'; ++c) name.push_back(static_cast<unsigned char>(*c));
  if (HMODULE module = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    return module;
  }
  if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring path(folder, length);
  if (path.back() != L'\\') path.push_back(L'\\');
  path += name;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// "无法从 <file> 加载函数 <function>"
inline Text bindFailureMessage(const char* file, const char* function) {
  return concatText("\xCE\xDE\xB7\xA8\xB4\xD3 ", file,                // 无法从
                    " \xBC\xD3\xD4\xD8\xBA\xAF\xCA\xFD ", function);  // 加载函数
}

// The address of function in file, binding it into slot on the first call. Never returns
// null: a failed lookup is the fatal end.
inline AnyFunction bind(std::atomic<AnyFunction>& slot, const char* file, const char* function) {
  Registry& r = registry();
  HMODULE module = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    if (AnyFunction bound = slot.load(std::memory_order_acquire)) return bound;
    for (const LoadedLibrary& library : r.libraries) {
      if (std::string_view(library.file) == file) module = library.module;
    }
    if (!module) {
      module = loadSystemLibrary(file);
      if (module) {
        r.libraries.push_back({file, module});
        if (!r.releaseRegistered) {
          atPlatformRelease(&releaseBoundLibraries);
          r.releaseRegistered = true;
        }
      }
    }
    if (module) {
      FARPROC address = GetProcAddress(module, function);
      if (address) {
        auto bound = reinterpret_cast<AnyFunction>(address);
        r.slots.push_back(&slot);
        slot.store(bound, std::memory_order_release);
        return bound;
      }
    }
  }
  // Outside the lock: the fatal end releases the libraries, which takes the lock.
  fatalError(bindFailureMessage(file, function));
}

}  // namespace bound_detail

// Pointer is the function's pointer type, e.g. decltype(&::WideCharToMultiByte), so that
// the calling convention comes with it.
template <typename Pointer>
class BoundFunction {
 public:
  constexpr BoundFunction(const char* file, const char* function)
      : file_(file), function_(function) {}
  BoundFunction(const BoundFunction&) = delete;
  BoundFunction& operator=(const BoundFunction&) = delete;

  // The bound address; binds on the first call.
  Pointer get() {
    bound_detail::AnyFunction address = slot_.load(std::memory_order_acquire);
    if (!address) address = bound_detail::bind(slot_, file_, function_);
    return reinterpret_cast<Pointer>(address);
  }

  template <typename... Args>
  auto operator()(Args&&... args) {
    return get()(std::forward<Args>(args)...);
  }

  const char* file() const { return file_; }
  const char* function() const { return function_; }

 private:
  const char* file_;
  const char* function_;
  std::atomic<bound_detail::AnyFunction> slot_{nullptr};
};

}  // namespace zemvo::platform
