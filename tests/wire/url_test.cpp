#include "wire/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace zemvo {
namespace {

struct UrlRow {
  const char* url;
  const char* host;
  const char* strippedHost;
  const char* hostWithPort;
  std::int32_t port;
  const char* path;
};

void PrintTo(const UrlRow& row, std::ostream* os) { *os << '"' << row.url << '"'; }

class UrlTable : public ::testing::TestWithParam<UrlRow> {};

TEST_P(UrlTable, DecomposesAsTheTableSays) {
  const UrlRow& row = GetParam();
  const Text url(row.url);
  EXPECT_EQ(std::string(urlHost(url).view()), row.host);
  EXPECT_EQ(std::string(urlHost(url, true).view()), row.strippedHost);
  EXPECT_EQ(std::string(urlHost(url, false, true).view()), row.hostWithPort);
  EXPECT_EQ(urlPort(url), row.port);
  EXPECT_EQ(std::string(urlPath(url).view()), row.path);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UrlTable,
    ::testing::Values(
        UrlRow{"http://Sub.Host.example/Dir/Page.htm?A=1", "sub.host.example", "host.example",
               "sub.host.example", 80, "/Dir/Page.htm?A=1"},
        UrlRow{"HTTPS://a.b.example:8443/x", "a.b.example", "b.example", "a.b.example:8443", 8443,
               "/x"},
        UrlRow{"https://host.example", "host.example", "host.example", "host.example", 443, "/"},
        UrlRow{"host.example", "host.example", "host.example", "host.example", 80, "/"},
        UrlRow{"host.example:81/p?q", "host.example", "host.example", "host.example:81", 81,
               "/p?q"},
        UrlRow{"http://192.168.1.10:8080/a", "192.168.1.10", "1.10", "192.168.1.10:8080", 8080,
               "/a"},
        UrlRow{"http://localhost:8080", "localhost", "localhost", "localhost:8080", 8080, "/"},
        UrlRow{"http://host.example?x=1", "host.example?x=1", "host.example?x=1",
               "host.example?x=1", 80, "/"},
        UrlRow{"http://host.example:8080:9/x", "host.example", "host.example",
               "host.example:8080:9", 9, "/x"},
        UrlRow{"http://host.example:/p", "host.example", "host.example", "host.example:", 0, "/p"},
        UrlRow{"ftp://files.example/f", "ftp", "ftp", "ftp:", 0, "//files.example/f"},
        UrlRow{"host.example/go?to=http://other.example/x", "other.example", "other.example",
               "other.example", 80, "/x"},
        UrlRow{"", "", "", "", 80, "/"},
        // Letter case: the host is lower-cased and found again in the URL regardless of case,
        // while the path keeps the URL's own case.
        UrlRow{"http://HOST.example/A", "host.example", "host.example", "host.example", 80, "/A"},
        UrlRow{"HTTP://Host.Example/Path?Q=A", "host.example", "host.example", "host.example", 80,
               "/Path?Q=A"},
        UrlRow{"Https://Host.Example", "host.example", "host.example", "host.example", 443, "/"},
        // A query right after the host, without a '/', belongs to the host.
        UrlRow{"HOST.example?Q=1", "host.example?q=1", "host.example?q=1", "host.example?q=1", 80,
               "/"},
        // Unknown schemes are part of the host; a scheme-less text starting "https" still
        // counts as https for the default port.
        UrlRow{"mailto:User@Mail.example", "mailto", "mailto", "mailto:user@mail.example", 0, "/"},
        UrlRow{"httpserver.example/x", "httpserver.example", "httpserver.example",
               "httpserver.example", 443, "/x"},
        // stripToDomain: an empty label between dots counts, a trailing dot adds none.
        UrlRow{"http://a..example/", "a..example", ".example", "a..example", 80, "/"},
        UrlRow{"http://host.example./", "host.example.", "host.example", "host.example.", 80, "/"},
        // A host that also occurs inside the scheme is found where it stands, after the
        // scheme, so the path is not taken from the scheme's own slashes.
        UrlRow{"http://h/x", "h", "h", "h", 80, "/x"},
        UrlRow{"https://s:8443/p", "s", "s", "s:8443", 8443, "/p"},
        UrlRow{"HTTP://TTP/Index", "ttp", "ttp", "ttp", 80, "/Index"},
        UrlRow{"http://http", "http", "http", "http", 80, "/"},
        // A bracketed IP literal is the host, brackets kept; its colons are no port's and it
        // has no domain to strip to. An unclosed bracket reads as any other host does.
        UrlRow{"http://[::1]:8080/x", "[::1]", "[::1]", "[::1]:8080", 8080, "/x"},
        UrlRow{"https://[FE80::A:1.2.3.4]/", "[fe80::a:1.2.3.4]", "[fe80::a:1.2.3.4]",
               "[fe80::a:1.2.3.4]", 443, "/"},
        UrlRow{"http://[::1]", "[::1]", "[::1]", "[::1]", 80, "/"},
        UrlRow{"[::1]:81/p", "[::1]", "[::1]", "[::1]:81", 81, "/p"},
        UrlRow{"http://[::1:80/x", "[", "[", "[::1:80", 80, "/x"}));

TEST(BracketedAddress, IsTheIpv6AddressInsideItsBrackets) {
  EXPECT_EQ(bracketedAddress("[::1]"), "::1");
  EXPECT_EQ(bracketedAddress("[fe80::a:1.2.3.4]"), "fe80::a:1.2.3.4");
  for (const char* other : {"::1", "[::1", "[1.2.3.4]", "[]", "[::g]", "[::1]:80", "host"}) {
    EXPECT_EQ(bracketedAddress(other), "") << other;
  }
}

// Code page 936: the byte after a first byte of 0x80 or more belongs to that character, so
// a second byte that looks like 'A', ':' or '/' is neither lower-cased nor read as a port
// or a path separator.
TEST(UrlDoubleByte, SecondBytesAreNotReadAsAsciiCharacters) {
  const Text upperSecond("http://\x81\x41.Example/P");
  EXPECT_EQ(urlHost(upperSecond), Text("\x81\x41.example"));
  EXPECT_EQ(urlPath(upperSecond), Text("/P"));

  const Text colonSecond("http://\x81:x.example/");
  EXPECT_EQ(urlHost(colonSecond), Text("\x81:x.example"));
  EXPECT_EQ(urlPort(colonSecond), 80);

  const Text slashSecond("http://a\x81/b/c");
  EXPECT_EQ(urlHost(slashSecond), Text("a\x81/b"));
  EXPECT_EQ(urlPath(slashSecond), Text("/c"));
}

// The Referer is built from the address without its user information.
TEST(UrlWithoutUserInfo, DropsTheNameAndPasswordOfTheAuthorityOnly) {
  // Each address, and what the Referer is built from.
  const std::pair<const char*, const char*> rows[] = {
      {"http://user:pass@h.example/dir/a.exe", "http://h.example/dir/a.exe"},
      {"HTTPS://u@h.example:8443/x", "HTTPS://h.example:8443/x"},
      {"ftp://a@b:c@h.example", "ftp://h.example"},
      {"user:pass@h.example/p", "h.example/p"},
      {"http://h.example/p@q", "http://h.example/p@q"},
      {"http://h.example?u=a@b", "http://h.example?u=a@b"},
      {"http://h.example#a@b", "http://h.example#a@b"},
      {"h.example/go?to=http://u:p@other.example/x", "h.example/go?to=http://u:p@other.example/x"},
      {"http://h.example/", "http://h.example/"},
      {"", ""},
  };
  for (const auto& [url, expected] : rows) {
    EXPECT_EQ(std::string(urlWithoutUserInfo(Text(url)).view()), expected) << url;
  }
}

// Reference resolution: the examples of RFC 3986 (section 5.4) against its base, and what
// servers send in practice against an address with a port and a query.
TEST(ResolveReference, TheStandardsExamplesAndServersLocations) {
  const std::pair<const char*, const char*> standard[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g?y#s", "http://a/b/c/g?y"},
      {";x", "http://a/b/c/;x"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal ones: more ".." than segments, dots inside names, a scheme's own dots.
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"http:g", "http:g"},
      {"http://b/x/../y", "http://b/y"},
      // Not a scheme: a digit first, or the colon after a '/'.
      {"1g:h", "http://a/b/c/1g:h"},
      {"g/h:1", "http://a/b/c/g/h:1"},
      {"  /g\t", "http://a/g"},
      {"", ""},
  };
  for (const auto& [reference, target] : standard) {
    EXPECT_EQ(resolveReference("http://a/b/c/d;p?q", reference), target) << reference;
  }
  const std::pair<const char*, const char*> servers[] = {
      {"https://b.example/x", "https://b.example/x"},
      {"//b.example:81/x?y", "https://b.example:81/x?y"},
      {"/x", "https://u@[::1]:8443/x"},
      {"x", "https://u@[::1]:8443/d/x"},
      {"?r", "https://u@[::1]:8443/d/f?r"},
  };
  for (const auto& [reference, target] : servers) {
    EXPECT_EQ(resolveReference("https://u@[::1]:8443/d/f?q#top", reference), target) << reference;
  }
  // A base's own dot segments go too, also where its path is taken as it stands.
  EXPECT_EQ(resolveReference("http://a/b/../c/./d?q", "?y"), "http://a/c/d?y");
  // A base without a path: the merged path starts at the root.
  EXPECT_EQ(resolveReference("http://a.example?q=/z", "x"), "http://a.example/x");
}

TEST(PercentEncoding, EncodesWhatItIsToldAndDecodesWholeEscapesOnly) {
  const auto spaceAndHigh = [](unsigned char c) { return c <= 0x20 || c >= 0x7F; };
  EXPECT_EQ(percentEncoded("a b\xE4\xB8\xAD%/", spaceAndHigh), "a%20b%E4%B8%AD%/");
  EXPECT_EQ(percentEncoded("", spaceAndHigh), "");
  struct Case {
    std::string text, lenient;
    std::optional<std::string> strict;
  };
  const Case cases[] = {
      {"a%20b", "a b", "a b"},
      {"%e4%B8%aD", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"%2525", "%25", "%25"},
      {"100%", "100%", std::nullopt},
      {"%4", "%4", std::nullopt},
      {"%zz", "%zz", std::nullopt},
      {"%00", std::string(1, '\0'), std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentDecoded(c.text), c.lenient) << c.text;
    EXPECT_EQ(percentDecodedStrictly(c.text), c.strict) << c.text;
  }
}

}  // namespace
}  // namespace zemvo
