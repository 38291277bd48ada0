/*
 * Opens TCP connections without blocking and waits on sockets so that a deadline or a cancel ends
 * the wait. A host connection resolves the name, then hands its addresses one by one to the
 * single-address connect, which starts the handshake and leaves the waiting to the poll loop.
 * Deadlines are absolute times passed down, so retries and short polls never extend them. No state
 * is shared between calls.
 */
#include "platform/linux/ftp_socket_linux.h"

#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace zemvo::platform::ftp_linux {
namespace {

constexpr auto kStep = std::chrono::milliseconds(50);

}  // namespace

Clock::time_point after(std::int32_t ms) {
  return Clock::now() + std::chrono::milliseconds(std::max<std::int32_t>(1, ms));
}

Wait waitFor(int fd, short events, Clock::time_point deadline, const TransferCancel& cancel) {
  for (;;) {
    if (cancel.cancelled()) return Wait::cancelled;
    const auto now = Clock::now();
    if (now >= deadline) return Wait::timedOut;
    const auto step = std::min<Clock::duration>(deadline - now, kStep);
    // Rounded up, as poll takes whole milliseconds: 0.3 ms left becomes 1, where truncation would
    // give 0 and spin until the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(step).count();
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(1, ms)));
    if (n > 0) return Wait::ready;
    // An interrupted poll, like one that ran out its step, goes round again to check cancel and
    // deadline.
    if (n < 0 && errno != EINTR) return Wait::failed;
  }
}

Connection connectToAddress(const sockaddr_storage& address, socklen_t length,
                            Clock::time_point deadline, const TransferCancel& cancel,
                            int receiveBuffer) {
  Connection out;
  Descriptor s(socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.get() < 0) {
    out.error = errno;
    return out;
  }
  if (receiveBuffer > 0) {
    setsockopt(s.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  if (connect(s.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (errno != EINPROGRESS) {
      out.error = errno;
      return out;
    }
    out.wait = waitFor(s.get(), POLLOUT, deadline, cancel);
    if (out.wait != Wait::ready) return out;
    int soError = 0;
    socklen_t size = sizeof soError;
    // POLLOUT is also raised when the handshake fails; SO_ERROR tells which it was, so a ready
    // wait alone proves nothing.
    if (getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &soError, &size) != 0) soError = errno;
    if (soError != 0) {
      out.wait = Wait::failed;
      out.error = soError;
      return out;
    }
  }
  out.wait = Wait::ready;
  out.fd = std::move(s);
  std::memcpy(&out.peer, &address, std::min<std::size_t>(length, sizeof out.peer));
  out.peerLength = length;
  return out;
}

Connection connectToHost(const std::string& host, int port, Clock::time_point deadline,
                         const TransferCancel& cancel) {
  Connection out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    out.unresolved = true;
    return out;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
  int left = 0;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) ++left;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next, --left) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    const auto now = Clock::now();
    if (now >= deadline) {
      out.wait = Wait::timedOut;
      break;
    }
    // left counts this address too, so unused time passes on: with 9 s and three addresses the
    // first gets 3 s, and if it is refused at once the second gets about 4.5 s.
    const Clock::time_point share = now + (deadline - now) / left;
    sockaddr_storage address{};
    std::memcpy(&address, a->ai_addr, a->ai_addrlen);
    Connection c = connectToAddress(address, a->ai_addrlen, share, cancel);
    // A cancel ends the loop as success does; other failures are kept in out while the next
    // address is tried.
    if (c.wait == Wait::ready || c.wait == Wait::cancelled) return c;
    out = std::move(c);
  }
  return out;  // as the last address tried failed
}

}  // namespace zemvo::platform::ftp_linux
