// WinINet's and the sockets' error codes in the words the Linux build gives for the same
// failure, one table for the page request and the transfer, each adding the code in
// brackets: the page request "no such host (12007)", the transfer (its errorText,
// transfer_windows.h) "cannot connect to 127.0.0.1 port 1: connection refused (WinINet error
// 10061)", never a bare code. Pure functions, any thread.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <string>

namespace zemvo::platform {

// What a code means in words; empty for a code without them.
inline const char* winInetErrorWords(DWORD code) {
  switch (code) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return "no such host";
    case ERROR_INTERNET_CANNOT_CONNECT:
      return "cannot connect";
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAEHOSTUNREACH:
      return "no route to host";
    case WSAENETUNREACH:
      return "network unreachable";
    case ERROR_INTERNET_TIMEOUT:
    case WSAETIMEDOUT:
      return "timed out";
    case ERROR_INTERNET_CONNECTION_RESET:
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return "the answer was cut";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return "not an HTTP answer";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
      return "the server's certificate is not trusted";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
      return "the secure connection failed";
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

// The page request's line: the words, or "the request failed", and the code in brackets.
inline std::string internetFailure(DWORD code) {
  const std::string words = winInetErrorWords(code);
  return (words.empty() ? std::string("the request failed") : words) + " (" + std::to_string(code) +
         ")";
}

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

}  // namespace zemvo::platform
