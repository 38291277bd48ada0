// An FTP data connection of the transfer's own: to the control connection's host, at the
// port the server's passive reply named. WinINet's own (FtpOpenFileA) goes to the address
// a PASV reply names, which a server behind a NAT set up wrongly names unreachable.
// Threads: used and closed by the one transfer thread that opened it. Winsock is bound by
// name from ws2_32.dll (windows/bound_function.h); wininet.dll, which the transfer keeps
// loaded while its thread runs, keeps ws2_32.dll loaded with it.
#pragma once

#include <cstdint>
#include <string>

namespace zemvo::platform {

class FtpDataConnection {
 public:
  FtpDataConnection() = default;
  ~FtpDataConnection();
  FtpDataConnection(const FtpDataConnection&) = delete;
  FtpDataConnection& operator=(const FtpDataConnection&) = delete;

  // Connects to host (each of its addresses in turn, within connectTimeoutMs in all) at
  // port; each later read waits at most receiveTimeoutMs. False with error (timedOut when
  // the time ran out) when none answered.
  bool open(const std::string& host, std::int32_t port, std::int32_t connectTimeoutMs,
            std::int32_t receiveTimeoutMs, std::string& error, bool& timedOut);
  // What has arrived, at most size bytes, waiting for the first; 0 at the end of the data,
  // -1 on an error (error, timedOut).
  int read(char* buffer, int size, std::string& error, bool& timedOut);

 private:
  std::uintptr_t socket_ = ~std::uintptr_t{0};
};

}  // namespace zemvo::platform
