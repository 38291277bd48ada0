// One more reference on a library already loaded, held while a thread of ours may still be
// inside it: the orderly end releases the bound libraries (bound_function.h), and a
// request or transfer thread cut loose by a stop may still be in a call of one then. Taken
// on the caller's thread before that thread exists, so no release can come between, and let
// go by the thread after its handles are closed. It never loads a file: a library not
// loaded yet is not pinned (and then no call of it is under way either).
#pragma once

#include <windows.h>

namespace zemvo::platform {

class LibraryPin {
 public:
  // file: the library's name as it was bound ("wininet.dll").
  explicit LibraryPin(const char* file) {
    if (!GetModuleHandleExA(0, file, &module_)) module_ = nullptr;
  }
  ~LibraryPin() {
    if (module_) FreeLibrary(module_);
  }
  LibraryPin(const LibraryPin&) = delete;
  LibraryPin& operator=(const LibraryPin&) = delete;

 private:
  HMODULE module_ = nullptr;
};

}  // namespace zemvo::platform
