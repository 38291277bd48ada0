// The WinINet functions that the page request (http_transport_windows.cpp) and the transfer
// (transfer_*_windows.cpp) both call, bound by name from wininet.dll at their first use
// (bound_function.h: from the system folder only), and the one owner of a WinINet handle.
// Each side binds the functions only it calls in its own file.
#pragma once

#include <windows.h>
#include <wininet.h>

#include "platform/windows/bound_function.h"

namespace zemvo::platform {

inline BoundFunction<decltype(&::InternetOpenA)> internetOpen{"wininet.dll", "InternetOpenA"};
inline BoundFunction<decltype(&::InternetConnectA)> internetConnect{"wininet.dll",
                                                                    "InternetConnectA"};
inline BoundFunction<decltype(&::HttpOpenRequestA)> httpOpenRequest{"wininet.dll",
                                                                    "HttpOpenRequestA"};
inline BoundFunction<decltype(&::HttpSendRequestA)> httpSendRequest{"wininet.dll",
                                                                    "HttpSendRequestA"};
inline BoundFunction<decltype(&::HttpQueryInfoA)> httpQueryInfo{"wininet.dll", "HttpQueryInfoA"};
inline BoundFunction<decltype(&::InternetReadFile)> internetReadFile{"wininet.dll",
                                                                     "InternetReadFile"};
inline BoundFunction<decltype(&::InternetCloseHandle)> internetCloseHandle{"wininet.dll",
                                                                           "InternetCloseHandle"};
inline BoundFunction<decltype(&::InternetSetOptionA)> internetSetOption{"wininet.dll",
                                                                        "InternetSetOptionA"};

// One WinINet handle, closed when it goes or when another takes its place. Threads: used and
// closed on the one thread that owns it (the exchange's or the transfer's).
class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() { reset(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  InternetHandle(InternetHandle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  HINTERNET get() const { return handle_; }
  void reset(HINTERNET handle = nullptr) {
    if (handle_) internetCloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HINTERNET handle_ = nullptr;
};

}  // namespace zemvo::platform
