// WinINet's error codes in the words the Linux build gives for the same failure, the code
// in brackets: "no such host (12007)". Pure, any thread.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <string>

namespace zemvo::platform {

inline const char* internetFailureWords(DWORD code) {
  switch (code) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return "no such host";
    case WSAECONNREFUSED:
      return "connection refused";
    case ERROR_INTERNET_CANNOT_CONNECT:
      return "cannot connect";
    case ERROR_INTERNET_TIMEOUT:
    case WSAETIMEDOUT:
      return "timed out";
    case ERROR_INTERNET_CONNECTION_RESET:
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case WSAECONNRESET:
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
    default:
      return "the request failed";
  }
}

inline std::string internetFailure(DWORD code) {
  return std::string(internetFailureWords(code)) + " (" + std::to_string(code) + ")";
}

}  // namespace zemvo::platform
