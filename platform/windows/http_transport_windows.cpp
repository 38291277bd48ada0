// One HTTP exchange over WinINet, its seven functions bound by name from wininet.dll at
// their first use. Synchronous handles (flags 0), opened on the caller's thread; the send and
// the reads run on a thread of the exchange, so that stopThread ends the caller's wait at
// once. The stop also closes the request handle, which cuts a blocked call short where
// WinINet allows it.
#include <windows.h>
#include <wininet.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/http_transport.h"
#include "platform/thread.h"
#include "platform/windows/bound_function.h"

namespace zemvo::platform {
namespace {

BoundFunction<decltype(&::InternetOpenA)> internetOpen{"wininet.dll", "InternetOpenA"};
BoundFunction<decltype(&::InternetConnectA)> internetConnect{"wininet.dll", "InternetConnectA"};
BoundFunction<decltype(&::HttpOpenRequestA)> httpOpenRequest{"wininet.dll", "HttpOpenRequestA"};
BoundFunction<decltype(&::HttpSendRequestA)> httpSendRequest{"wininet.dll", "HttpSendRequestA"};
BoundFunction<decltype(&::InternetReadFile)> internetReadFile{"wininet.dll", "InternetReadFile"};
BoundFunction<decltype(&::HttpQueryInfoA)> httpQueryInfo{"wininet.dll", "HttpQueryInfoA"};
BoundFunction<decltype(&::InternetCloseHandle)> internetCloseHandle{"wininet.dll",
                                                                    "InternetCloseHandle"};

constexpr DWORD kReadChunk = 1024;

// An Internet or connection handle, closed when it goes.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() {
    if (handle_) internetCloseHandle(handle_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET get() const { return handle_; }
  // Hands the handle on to a new owner; this one then closes nothing.
  HINTERNET release() { return std::exchange(handle_, nullptr); }

 private:
  HINTERNET handle_;
};

// The request handle, which the stopping thread may close while the worker is blocked in a
// call on it: whichever side comes first closes it, once.
class RequestHandle {
 public:
  explicit RequestHandle(HINTERNET handle) : handle_(handle) {}
  ~RequestHandle() { close(); }
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;
  HINTERNET get() const { return handle_; }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle_ && !closed_) internetCloseHandle(handle_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  HINTERNET handle_;
  bool closed_ = false;
};

// One exchange after its handles are open: the send, the reads and the header query, run
// on a thread of its own. The caller waits for it or, when stopThread comes first, returns at
// once and leaves it behind: a blocked synchronous WinINet call does not end everywhere when
// its handle is closed from another thread, and the stopped worker must not wait for it.
struct Exchange {
  Exchange(HINTERNET internetHandle, HINTERNET connectionHandle, HINTERNET requestHandle,
           const HttpRequest& r)
      : internet(internetHandle),
        connection(connectionHandle),
        request(requestHandle),
        headers(r.headers),
        withBody(r.withBody),
        body(r.body) {}

  // Closed in the order request, connection, Internet (members go in reverse).
  InternetHandle internet;
  InternetHandle connection;
  RequestHandle request;
  Text headers;
  bool withBody;
  Bytes body;

  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  bool stopped = false;
  Bytes received;
  Text rawHeaders;

  bool stopSeen() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopped;
  }

  void run() {
    const char* text = headers.c_str();
    const DWORD textLength = static_cast<DWORD>(headers.length());
    if (withBody) {
      httpSendRequest(request.get(), text, textLength, const_cast<unsigned char*>(body.data()),
                      static_cast<DWORD>(body.count()));
    } else {
      static char kNoData[] = "";
      httpSendRequest(request.get(), text, textLength, kNoData, 0);
    }

    Bytes bodyRead;
    unsigned char buffer[kReadChunk];
    while (!stopSeen()) {
      DWORD count = 0;
      internetReadFile(request.get(), buffer, kReadChunk, &count);
      if (count == 0) break;
      bodyRead.append(buffer, count);
    }

    // The query leaves the buffer alone when the headers and their terminating zero do not
    // fit; a buffer without any zero is the same case (nothing beyond it is ever read).
    std::string raw(kRawHeaderBufferSize, ' ');
    if (!stopSeen()) {
      DWORD length = kRawHeaderBufferSize;
      httpQueryInfo(request.get(), HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &length, nullptr);
      if (raw.find('\0') == std::string::npos) raw.assign(kRawHeaderBufferSize, ' ');
    }

    std::lock_guard<std::mutex> lock(mutex);
    received = std::move(bodyRead);
    rawHeaders = Text(std::string_view(raw));
    finished = true;
    changed.notify_all();
  }
};

// Keeps wininet.dll loaded while an exchange thread may still be inside it, even when the
// orderly end has released the library meanwhile. It takes one more reference on the
// module already bound (never loads a file of that name from anywhere else).
class LibraryPin {
 public:
  LibraryPin() {
    if (!GetModuleHandleExA(0, "wininet.dll", &module_)) module_ = nullptr;
  }
  ~LibraryPin() {
    if (module_) FreeLibrary(module_);
  }
  LibraryPin(const LibraryPin&) = delete;
  LibraryPin& operator=(const LibraryPin&) = delete;

 private:
  HMODULE module_ = nullptr;
};

// A text argument as WinINet takes it: an empty Text is the empty string, never a null
// pointer (a null agent would mean no agent at all, which a given line cannot then remove).
const char* textArgument(const Text& text) { return text.isNull() ? "" : text.c_str(); }

}  // namespace

HttpExchange performHttpRequest(const HttpRequest& request) {
  HttpExchange result;

  const bool viaProxy = request.viaProxy;
  InternetHandle internet(
      internetOpen(textArgument(request.userAgent),
                   viaProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                   viaProxy ? request.proxyList.c_str() : nullptr, viaProxy ? "" : nullptr, 0));
  if (!internet.get()) return result;
  InternetHandle connection(internetConnect(internet.get(), textArgument(request.host),
                                            static_cast<INTERNET_PORT>(request.port), nullptr,
                                            nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection.get()) return result;
  HINTERNET handle =
      httpOpenRequest(connection.get(), request.verb.c_str(), request.path.c_str(), "HTTP/1.1",
                      nullptr, nullptr, static_cast<DWORD>(request.flags), 0);
  if (!handle) return result;
  result.opened = true;

  auto exchange =
      std::make_shared<Exchange>(internet.release(), connection.release(), handle, request);
  std::thread worker;
  try {
    worker = std::thread([exchange]() mutable {
      LibraryPin pin;
      auto own = std::move(exchange);
      own->run();
      own.reset();  // the handles may close here, still under the pin
    });
  } catch (const std::system_error&) {
    exchange->run();  // no thread to spare: the exchange runs here, without the early return
  }

  bool stopped = false;
  {
    StopCallback onStop([exchange] {
      {
        std::lock_guard<std::mutex> lock(exchange->mutex);
        exchange->stopped = true;
        exchange->changed.notify_all();
      }
      // Cuts a blocked send or read short where WinINet allows it.
      exchange->request.close();
    });
    // Released before onStop goes, whose callback may be waiting for this lock.
    std::unique_lock<std::mutex> lock(exchange->mutex);
    exchange->changed.wait(lock, [&] { return exchange->finished || exchange->stopped; });
    stopped = exchange->stopped;
    if (!stopped) {
      result.body = std::move(exchange->received);
      result.rawHeaders = exchange->rawHeaders;
    }
  }
  if (worker.joinable()) {
    if (stopped) {
      worker.detach();
    } else {
      worker.join();
    }
  }
  result.cancelled = stopped;
  return result;
}

HttpExchange performHttpRequest(const HttpRequest& request, const HttpTimeouts&) {
  // WinINet applies its own limits, whose defaults HttpTimeouts names.
  return performHttpRequest(request);
}

}  // namespace zemvo::platform
