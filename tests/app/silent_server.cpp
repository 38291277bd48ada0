// The silent loopback server of the shell's child programs.
#include "tests/app/silent_server.h"

#include <atomic>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zemvo::testing {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) { closesocket(s); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket s) { close(s); }
#endif

std::atomic<int> gAccepted{0};

}  // namespace

int startSilentServer() {
#ifdef _WIN32
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
#endif
  Socket listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener == kNoSocket) return 0;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closeSocket(listener);
    return 0;
  }
  // The connections are never read, answered or closed: the process's end closes them.
  std::thread([listener] {
    for (;;) {
      if (accept(listener, nullptr, nullptr) == kNoSocket) return;
      gAccepted.fetch_add(1);
    }
  }).detach();
  return ntohs(address.sin_port);
}

int acceptedConnections() { return gAccepted.load(); }

}  // namespace zemvo::testing
