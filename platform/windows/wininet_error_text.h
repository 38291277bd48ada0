// The words for a WinINet or socket error of a transfer, as the Linux build's libcurl says
// them (no such host, cannot connect, connection refused, timed out, ...), with the code in
// brackets: "cannot connect to 127.0.0.1 port 1: connection refused (WinINet error 10061)",
// never a bare code. Shared by the steps of the transfer; pure functions.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <string>

namespace zemvo::platform {

// Whether the code says that no connection to the server was made (the name, the route, a
// refusal, no answer in time): then nothing of the step after it (a login, a request) ran.
inline bool isConnectionError(DWORD code) {
  switch (code) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case WSAECONNREFUSED:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
      return true;
    default:
      return false;
  }
}

// What a code means in words; empty for a code without them.
inline const char* winInetErrorWords(DWORD code) {
  switch (code) {
    case ERROR_INTERNET_TIMEOUT:
    case WSAETIMEDOUT:
      return "timed out";
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAEHOSTUNREACH:
      return "no route to host";
    case WSAENETUNREACH:
      return "network unreachable";
    case ERROR_INTERNET_CONNECTION_RESET:
    case WSAECONNRESET:
      return "connection reset by the server";
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case WSAECONNABORTED:
      return "connection aborted";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer could not be read";
    case ERROR_FTP_DROPPED:
      return "the FTP transfer was dropped";
    case ERROR_INTERNET_INCORRECT_USER_NAME:
    case ERROR_INTERNET_INCORRECT_PASSWORD:
    case ERROR_INTERNET_LOGIN_FAILURE:
      return "the login was refused";
    default:
      return "";
  }
}

// The error of a step (`what`: "the request", "a read", "the FTP login", ...) of a transfer
// to host and port (0: not named). A connection that could not be made is named as such, whatever
// the step was: "no such host: NAME", "cannot connect to NAME port N[: WORDS]"; a step that ran and
// failed: "WHAT timed out", "WHAT: WORDS", else "WHAT failed"; serverReply (the FTP server's
// last reply, when it gave one) is added after a colon.
inline std::string winInetErrorText(const std::string& what, DWORD code, const std::string& host,
                                    int port, const std::string& serverReply = {}) {
  const std::string words = winInetErrorWords(code);
  std::string text;
  if (code == ERROR_INTERNET_NAME_NOT_RESOLVED) {
    text = "no such host: " + host;
  } else if (isConnectionError(code)) {
    text = "cannot connect to " + host;
    if (port > 0) text += " port " + std::to_string(port);
    if (!words.empty()) text += ": " + words;
  } else if (words == "timed out") {
    text = what + " timed out";
  } else if (!words.empty()) {
    text = what + ": " + words;
  } else {
    text = what + " failed";
  }
  if (!serverReply.empty()) text += ": " + serverReply;
  return text + " (WinINet error " + std::to_string(code) + ")";
}

}  // namespace zemvo::platform
