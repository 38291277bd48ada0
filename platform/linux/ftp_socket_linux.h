// The sockets under the Linux FTP transfer: non-blocking TCP connections made within a
// deadline, and waits on a socket in steps of at most 50 ms, so that a cancel is seen at once
// whatever the server does.
//
// Threads: any; each value belongs to the thread that made it.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/linux/descriptor.h"
#include "platform/transfer.h"

namespace zemvo::platform::ftp_linux {

using Clock = std::chrono::steady_clock;

// How a wait on a socket ended.
enum class Wait { ready, timedOut, cancelled, failed };

// Now plus ms (at least 1).
Clock::time_point after(std::int32_t ms);

// Waits until fd is ready for events (or in error or closed), the deadline passes or the
// transfer is cancelled.
Wait waitFor(int fd, short events, Clock::time_point deadline, const TransferCancel& cancel);

// A TCP connection, or why there is none.
struct Connection {
  Descriptor fd;            // -1 when no connection was made
  sockaddr_storage peer{};  // the address that took it
  socklen_t peerLength = 0;
  Wait wait = Wait::failed;  // ready once it stands; timedOut, cancelled or failed if not
  int error = 0;             // the errno of the last address's failure
  bool unresolved = false;   // the name has no address
};

// A connection to one of host's addresses, tried in turn, each within an equal share of the
// time left until deadline (so that one address that takes no answer leaves time for the
// next, as a name with a dead IPv6 and a live IPv4 address has). The name is resolved on the
// calling thread (getaddrinfo, bounded by the system's resolver timeouts; a cancel is seen
// once it returns).
Connection connectToHost(const std::string& host, int port, Clock::time_point deadline,
                         const TransferCancel& cancel);

// A connection to address. receiveBuffer > 0 sets the socket's receive buffer before the
// handshake (the window the peer is offered is bounded by it from the first segment on).
Connection connectToAddress(const sockaddr_storage& address, socklen_t length,
                            Clock::time_point deadline, const TransferCancel& cancel,
                            int receiveBuffer = 0);

}  // namespace zemvo::platform::ftp_linux
