// A C library's object held by a std::unique_ptr and freed by the library's own function,
// the one deleter of the Linux side's libcurl and OpenSSL objects:
// Owned<CURL, curl_easy_cleanup>, Owned<X509, X509_free>. A free routine that is a macro
// gets a named function of its own first.
#pragma once

#include <memory>

namespace zemvo::platform {

template <auto Free>
struct FreedBy {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreedBy<Free>>;

}  // namespace zemvo::platform
