#include "platform/windows/ftp_data_windows.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/windows/bound_function.h"

namespace zemvo::platform {
namespace {

BoundFunction<decltype(&::WSAStartup)> startWinsock{"ws2_32.dll", "WSAStartup"};
BoundFunction<decltype(&::WSAGetLastError)> lastSocketError{"ws2_32.dll", "WSAGetLastError"};
BoundFunction<decltype(&::getaddrinfo)> resolve{"ws2_32.dll", "getaddrinfo"};
BoundFunction<decltype(&::freeaddrinfo)> freeResolved{"ws2_32.dll", "freeaddrinfo"};
BoundFunction<decltype(&::socket)> openSocket{"ws2_32.dll", "socket"};
BoundFunction<decltype(&::connect)> connectSocket{"ws2_32.dll", "connect"};
BoundFunction<decltype(&::select)> selectSockets{"ws2_32.dll", "select"};
BoundFunction<decltype(&::recv)> receive{"ws2_32.dll", "recv"};
BoundFunction<decltype(&::ioctlsocket)> controlSocket{"ws2_32.dll", "ioctlsocket"};
BoundFunction<decltype(&::setsockopt)> setSocketOption{"ws2_32.dll", "setsockopt"};
BoundFunction<decltype(&::getsockopt)> getSocketOption{"ws2_32.dll", "getsockopt"};
BoundFunction<decltype(&::closesocket)> closeSocket{"ws2_32.dll", "closesocket"};

using Clock = std::chrono::steady_clock;

// Winsock counts its users; this one stays for the process.
bool winsockReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    WSADATA data{};
    ready = startWinsock(MAKEWORD(2, 2), &data) == 0;
  });
  return ready;
}

std::string codeText(int code) { return "socket error " + std::to_string(code); }

// Connects s to address within the time left; false with the socket's error code.
bool connectWithin(SOCKET s, const addrinfo& address, Clock::duration left, int& code,
                   bool& timedOut) {
  u_long nonBlocking = 1;
  if (controlSocket(s, FIONBIO, &nonBlocking) != 0) {
    code = lastSocketError();
    return false;
  }
  if (connectSocket(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    code = lastSocketError();
    if (code != WSAEWOULDBLOCK) return false;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    timeval wait{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
    fd_set writable{};
    writable.fd_count = 1;
    writable.fd_array[0] = s;
    fd_set failed = writable;
    const int ready = selectSockets(0, nullptr, &writable, &failed, &wait);
    if (ready == 0) {
      code = WSAETIMEDOUT;
      timedOut = true;
      return false;
    }
    int error = 0;
    int size = sizeof error;
    if (ready < 0 ||
        getSocketOption(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 ||
        error != 0) {
      code = ready < 0 ? lastSocketError() : error;
      return false;
    }
  }
  u_long blocking = 0;
  if (controlSocket(s, FIONBIO, &blocking) != 0) {
    code = lastSocketError();
    return false;
  }
  return true;
}

}  // namespace

FtpDataConnection::~FtpDataConnection() {
  if (socket_ != INVALID_SOCKET) closeSocket(static_cast<SOCKET>(socket_));
}

bool FtpDataConnection::open(const std::string& host, std::int32_t port,
                             std::int32_t connectTimeoutMs, std::int32_t receiveTimeoutMs,
                             std::string& error, bool& timedOut) {
  timedOut = false;
  if (!winsockReady()) {
    error = "Winsock could not start";
    return false;
  }
  // A literal IPv6 address may come in its URL brackets.
  std::string name = host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int code = resolve(name.c_str(), service.c_str(), &hints, &found); code != 0) {
    error = "no such host " + name + " (" + codeText(code) + ")";
    return false;
  }
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(std::max<std::int32_t>(1, connectTimeoutMs));
  int code = 0;
  for (const addrinfo* address = found; address; address = address->ai_next) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      code = WSAETIMEDOUT;
      timedOut = true;
      break;
    }
    const SOCKET s = openSocket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (s == INVALID_SOCKET) {
      code = lastSocketError();
      continue;
    }
    // Not handed down to a program the updater starts.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    timedOut = false;
    if (connectWithin(s, *address, left, code, timedOut)) {
      const DWORD limit = static_cast<DWORD>(std::max<std::int32_t>(1, receiveTimeoutMs));
      setSocketOption(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                      sizeof limit);
      socket_ = s;
      break;
    }
    closeSocket(s);
  }
  freeResolved(found);
  if (socket_ == INVALID_SOCKET) {
    error = code == WSAECONNREFUSED ? "connection refused (" + codeText(code) + ")"
            : timedOut              ? "timed out (" + codeText(code) + ")"
                                    : "cannot connect (" + codeText(code) + ")";
    return false;
  }
  return true;
}

int FtpDataConnection::read(char* buffer, int size, std::string& error, bool& timedOut) {
  timedOut = false;
  const int got = receive(static_cast<SOCKET>(socket_), buffer, size, 0);
  if (got >= 0) return got;
  const int code = lastSocketError();
  timedOut = code == WSAETIMEDOUT;
  error = timedOut ? "timed out (" + codeText(code) + ")" : codeText(code);
  return -1;
}

}  // namespace zemvo::platform
