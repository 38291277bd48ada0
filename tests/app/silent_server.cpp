// The silent loopback server of the shell's child programs.
#include "tests/app/silent_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace zemvo::testing {
namespace {

std::atomic<int> gAccepted{0};

}  // namespace

int startSilentServer() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return 0;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    return 0;
  }
  // The connections are never read, answered or closed: the process's end closes them.
  std::thread([listener] {
    for (;;) {
      if (accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) < 0) return;
      gAccepted.fetch_add(1);
    }
  }).detach();
  return ntohs(address.sin_port);
}

int acceptedConnections() { return gAccepted.load(); }

}  // namespace zemvo::testing
