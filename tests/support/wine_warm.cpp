// The first program in a fresh Wine prefix: Wine's one-time start-up work (the prefix's
// registry, the font cache, the desktop process of the display, the network and
// certificate libraries) is done here, once, before any test program runs, so that no
// test meets it while its own threads wait on it. cmake/wine-run.sh runs it with the lock
// of the prefix held, then waits for the Wine server to end.
// One thread starts a second one and waits for it; every handle is owned by a wrapper.
// Exit code 0 once all of it ran (a refused request counts: it went through the library).
#include <windows.h>
// After windows.h, which they build on.
#include <wincrypt.h>
#include <wininet.h>

#include <memory>
#include <type_traits>

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

struct InternetCloser {
  void operator()(HINTERNET h) const { InternetCloseHandle(h); }
};
using Internet = std::unique_ptr<std::remove_pointer_t<HINTERNET>, InternetCloser>;

struct WindowCloser {
  void operator()(HWND w) const { DestroyWindow(w); }
};
using Window = std::unique_ptr<std::remove_pointer_t<HWND>, WindowCloser>;

struct FontCloser {
  void operator()(HFONT f) const { DeleteObject(f); }
};
using Font = std::unique_ptr<std::remove_pointer_t<HFONT>, FontCloser>;

struct StoreCloser {
  void operator()(HCERTSTORE s) const { CertCloseStore(s, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

class WindowDc {
 public:
  explicit WindowDc(HWND w) : window_(w), dc_(GetDC(w)) {}
  ~WindowDc() {
    if (dc_ != nullptr) ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

DWORD WINAPI requestOnce(LPVOID) {
  Internet session(InternetOpenA("warm", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  if (!session) return 1;
  // Port 1 on the loopback answers with a refusal at once: the request path is loaded.
  Internet url(InternetOpenUrlA(session.get(), "http://127.0.0.1:1/", nullptr, 0,
                                INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0));
  Store roots(CertOpenSystemStoreA(0, "ROOT"));
  return roots ? 0 : 1;
}

}  // namespace

int main() {
  Window window(CreateWindowExA(0, "STATIC", "warm", WS_OVERLAPPEDWINDOW, 0, 0, 64, 32, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr));
  if (window) {
    WindowDc dc(window.get());
    Font font(CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                          "MS Shell Dlg"));
    if (dc.get() != nullptr && font) {
      HGDIOBJ old = SelectObject(dc.get(), font.get());
      TEXTMETRICA metrics;
      GetTextMetricsA(dc.get(), &metrics);
      SelectObject(dc.get(), old);
    }
  }
  Handle worker(CreateThread(nullptr, 0, requestOnce, nullptr, 0, nullptr));
  if (!worker) return 1;
  WaitForSingleObject(worker.get(), INFINITE);
  DWORD code = 1;
  GetExitCodeThread(worker.get(), &code);
  return static_cast<int>(code);
}
