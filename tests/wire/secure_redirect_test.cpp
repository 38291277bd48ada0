// The redirect rule and the reading of a Location value against the URL that got it.
#include "wire/secure_redirect.h"

#include <gtest/gtest.h>

#include <string>

namespace zemvo {
namespace {

TEST(SecureRedirect, RuleTable) {
  struct Case {
    const char* from;
    const char* to;
    bool secure;   // isSecureUrl(from)
    bool allowed;  // redirectAllowed(from, to)
  };
  const Case cases[] = {
      {"https://a.example/x", "https://b.example/y", true, true},
      {"https://a.example/x", "http://a.example/x", true, false},
      {"HTTPS://a.example/x", "HTTP://a.example/x", true, false},
      {"https://a.example/x", "HtTpS://b.example/", true, true},
      {"https://a.example/x", "ftp://a.example/x", true, false},
      {"https://a.example/x", "javascript:alert(1)", true, false},
      // Without a scheme the location keeps the one of `from`.
      {"https://a.example/x", "/y", true, true},
      {"https://a.example/x", "y/z:1", true, true},
      {"https://a.example/x", "//b.example/y", true, true},
      {"https://a.example/x", "?q=http://c", true, true},
      {"https://a.example/x", "", true, true},
      // A plain start may go anywhere: nothing in it was secure.
      {"http://a.example/x", "https://a.example/x", false, true},
      {"http://a.example/x", "http://b.example/", false, true},
      // Only "https://" itself makes a URL secure.
      {"https:/a.example/x", "http://a.example/", false, true},
      {"httpsx://a.example/", "http://a.example/", false, true},
      {" https://a.example/", "http://a.example/", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSecureUrl(c.from), c.secure) << c.from;
    EXPECT_EQ(redirectAllowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
  }
}

TEST(SecureRedirect, TargetTable) {
  struct Case {
    const char* from;
    const char* location;
    const char* target;
  };
  const Case cases[] = {
      {"https://a.example:8443/d/p?q=1", "http://b.example/x", "http://b.example/x"},
      {"https://a.example:8443/d/p?q=1", "//b.example/x", "https://b.example/x"},
      {"https://a.example:8443/d/p?q=1", "/x?y", "https://a.example:8443/x?y"},
      {"https://a.example:8443/d/p?q=1", "x", "https://a.example:8443/d/x"},
      {"https://a.example:8443/d/p?q=1", "?r=2", "https://a.example:8443/d/p?r=2"},
      {"https://a.example:8443/d/p?q=1", "  /x  ", "https://a.example:8443/x"},
      {"http://a.example", "x", "http://a.example/x"},
      {"http://a.example?q=/z", "x", "http://a.example/x"},
      {"http://a.example/d/", "../x", "http://a.example/x"},
      {"http://a.example/d/p#top", "x#frag", "http://a.example/d/x"},
      {"http://a.example/d/", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(redirectTarget(c.from, c.location).view()), c.target)
        << c.from << " + " << c.location;
  }
}

TEST(SecureRedirect, RefusalNamesBothSchemes) {
  EXPECT_EQ(redirectRefusal("https://a/x", "http://b/y"), "redirect from https to http refused");
  EXPECT_EQ(redirectRefusal("HTTPS://a/x", "ftp://b/y"), "redirect from https to ftp refused");
  EXPECT_EQ(redirectRefusal("https://a/x", "mailto"), "redirect from https to ? refused");
}

}  // namespace
}  // namespace zemvo
