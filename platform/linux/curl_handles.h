// libcurl's handles, owned: the easy, multi, share handles and header lists, the membership
// of an easy handle in a multi handle, and the library's one global initialisation. Shared
// by the page request's transport and the downloader's transfer.
//
// Threads: initCurlOnce from any thread, any number of times; a handle is used by one
// thread at a time. Each wrapper frees its handle when destroyed.
#pragma once

#include <curl/curl.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/owned.h"

namespace zemvo::platform::curl_detail {

using EasyHandle = Owned<CURL, curl_easy_cleanup>;
using MultiHandle = Owned<CURLM, curl_multi_cleanup>;
using StringList = Owned<curl_slist, curl_slist_free_all>;
using ShareHandle = Owned<CURLSH, curl_share_cleanup>;

// Keeps the easy handle in the multi handle for as long as the exchange runs.
class MultiMembership {
 public:
  MultiMembership(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    added_ = curl_multi_add_handle(multi, easy) == CURLM_OK;
  }
  ~MultiMembership() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
  }
  MultiMembership(const MultiMembership&) = delete;
  MultiMembership& operator=(const MultiMembership&) = delete;
  bool added() const { return added_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool added_;
};

inline void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's result of a transfer in the few words people read (the same on both targets):
// why there was no whole answer. Empty for a result without words of its own here.
inline std::string failureWords(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "no such host";
    case CURLE_COULDNT_CONNECT: {
      long error = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &error);
      return error == ECONNREFUSED ? "connection refused" : "cannot connect";
    }
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the server's certificate is not trusted";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return "the secure connection failed";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
      return "the answer was cut";
    case CURLE_GOT_NOTHING:
      return "the server closed the connection without an answer";
    case CURLE_SEND_ERROR:
      return "the request could not be sent";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_WEIRD_SERVER_REPLY:
      return "not an HTTP answer";
    default:
      return {};
  }
}

// The words, or libcurl's own text for the result.
inline std::string failureText(CURLcode code, CURL* easy) {
  std::string words = failureWords(code, easy);
  return words.empty() ? std::string(curl_easy_strerror(code)) : words;
}

}  // namespace zemvo::platform::curl_detail
