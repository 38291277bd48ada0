// requestPage over a stand-in transport: what it hands the platform for each request (flags,
// access mode, proxy list, verb, body form), which the wire does not show, and what it does
// with the platform's answer when the handles cannot be opened or the request is stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "http/request.h"
#include "platform/http_transport.h"

namespace zemvo {
namespace platform {
namespace {
std::vector<HttpRequest> gSeen;
std::vector<HttpExchange> gAnswers;  // one per request; the last one repeats
}  // namespace

HttpExchange performHttpRequest(const HttpRequest& request) {
  gSeen.push_back(request);
  return gAnswers[std::min(gSeen.size(), gAnswers.size()) - 1];
}
HttpExchange performHttpRequest(const HttpRequest& request, const HttpTimeouts&) {
  return performHttpRequest(request);
}
}  // namespace platform

namespace {

std::string str(const Text& t) { return std::string(t.view()); }
std::string str(const Bytes& b) { return std::string(b.view()); }

platform::HttpExchange answer(const std::string& raw, const std::string& body = "") {
  platform::HttpExchange e;
  e.opened = true;
  e.end = platform::HttpEnd::complete;
  e.rawHeaders = Text(std::string_view(raw));
  e.body = Bytes(body);
  return e;
}

void script(std::vector<platform::HttpExchange> answers) {
  platform::gSeen.clear();
  platform::gAnswers = std::move(answers);
}

const std::string kOkHead = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
const std::string kDefaultAgent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; QTK9X; .NET CLR 2.0.50727; .NET CLR "
    "3.0.04506.648; .NET CLR 3.5.21022)";

struct SeamCase {
  const char* name;
  std::string url;
  int method;
  bool cookiesGiven;
  bool noRedirect;
  const char* proxy;  // null: absent
  // What the transport must be handed.
  std::uint32_t flags;
  std::string verb;
  bool withBody;
  std::string host;
  std::int32_t port;
  std::string path;
  bool viaProxy;
  std::string proxyList;
};
void PrintTo(const SeamCase& c, std::ostream* os) { *os << c.name; }

class RequestSeamTable : public ::testing::TestWithParam<SeamCase> {};

TEST_P(RequestSeamTable, HandsThePlatformTheRequestAsDefined) {
  const SeamCase& c = GetParam();
  script({answer(kOkHead, "ok")});
  Text cookies = Text::emptyString();
  Text proxy(c.proxy);
  Bytes body = requestPage(Text(std::string_view(c.url)), c.method, "p=1",
                           c.cookiesGiven ? &cookies : nullptr, nullptr, nullptr, nullptr,
                           c.noRedirect, nullptr, c.proxy ? &proxy : nullptr);
  EXPECT_EQ(str(body), "ok");
  ASSERT_EQ(platform::gSeen.size(), 1u);
  const platform::HttpRequest& r = platform::gSeen[0];
  EXPECT_EQ(r.flags, c.flags) << std::hex << r.flags;
  EXPECT_EQ(str(r.verb), c.verb);
  EXPECT_EQ(r.withBody, c.withBody);
  EXPECT_EQ(str(r.body), c.withBody ? "p=1" : "");
  EXPECT_EQ(str(r.host), c.host);
  EXPECT_EQ(r.port, c.port);
  EXPECT_EQ(str(r.path), c.path);
  EXPECT_EQ(r.viaProxy, c.viaProxy);
  EXPECT_EQ(str(r.proxyList), c.proxyList);
  EXPECT_EQ(str(r.userAgent), kDefaultAgent);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestSeamTable,
    ::testing::Values(
        SeamCase{"ReleaseCheckHttp", "http://Notice.example/a/B.htm?x=1", 0, false, false, nullptr,
                 0x80004010, "GET", false, "notice.example", 80, "/a/B.htm?x=1", false, ""},
        SeamCase{"ReleaseCheckHttps", "https://notice.example:8443/n", 0, false, false, nullptr,
                 0x80800010, "GET", false, "notice.example", 8443, "/n", false, ""},
        SeamCase{"SchemeTestLowersCase", "HTTPS://notice.example/n", 0, false, false, nullptr,
                 0x80800010, "GET", false, "notice.example", 443, "/n", false, ""},
        SeamCase{"GivenCookiesSwitchTheStoreOff", "http://h.example/", 0, true, false, nullptr,
                 0x80084010, "GET", false, "h.example", 80, "/", false, ""},
        SeamCase{"NoRedirect", "http://h.example/", 0, false, true, nullptr, 0x80204010, "GET",
                 false, "h.example", 80, "/", false, ""},
        SeamCase{"PostSendsABody", "http://h.example/", 1, false, false, nullptr, 0x80004010,
                 "POST", true, "h.example", 80, "/", false, ""},
        SeamCase{"MethodTwoIsGetWithABody", "http://h.example/", 2, false, false, nullptr,
                 0x80004010, "GET", true, "h.example", 80, "/", false, ""},
        SeamCase{"GivenProxy", "http://h.example/", 0, false, false, "10.0.0.1:8080", 0x80004010,
                 "GET", false, "h.example", 80, "/", true, "http=10.0.0.1:8080"},
        SeamCase{"GivenEmptyProxyStillProxyMode", "http://h.example/", 0, false, false, "",
                 0x80004010, "GET", false, "h.example", 80, "/", true, "http="}),
    [](const ::testing::TestParamInfo<SeamCase>& info) { return std::string(info.param.name); });

// The repeated request after "301": every argument counts as given, so the Internet handle
// is opened in proxy mode with "http=" and the store is off, although neither was asked for.
TEST(RequestSeam, MovedRepeatCountsEveryArgumentAsGiven) {
  script({answer("HTTP/1.1 301 Moved Permanently\r\nLocation: http://next.example\r\n\r\n"),
          answer(kOkHead, "moved")});
  EXPECT_EQ(
      str(requestPage("http://first.example/p?q", 0, {}, nullptr, nullptr, nullptr, nullptr, true)),
      "moved");
  ASSERT_EQ(platform::gSeen.size(), 2u);
  const platform::HttpRequest& again = platform::gSeen[1];
  EXPECT_EQ(str(again.host), "next.example");
  EXPECT_EQ(str(again.path), "/p?q");
  EXPECT_TRUE(again.viaProxy);
  EXPECT_EQ(str(again.proxyList), "http=");
  EXPECT_EQ(again.flags, 0x80004010u | platform::kFlagNoCookies | platform::kFlagNoAutoRedirect);
  EXPECT_EQ(str(again.headers), str(platform::gSeen[0].headers));
}

// Handles that cannot be opened, and a stopped request: the empty result, no argument
// touched, no repetition.
TEST(RequestSeam, NoExchangeChangesNoArgument) {
  platform::HttpExchange notOpened;
  platform::HttpExchange stopped = answer("HTTP/1.1 301 Moved\r\nLocation: x\r\n\r\n", "x");
  stopped.cancelled = true;
  for (const platform::HttpExchange& outcome : {notOpened, stopped}) {
    script({outcome});
    Text cookies("a=1"), responseCookies("r"), headers("X-A: 1"), location("l"), raw("w");
    Bytes postBytes;
    Bytes body = requestPage("http://h.example/", 1, "t=1", &cookies, &responseCookies, &headers,
                             &location, false, &postBytes, nullptr, &raw);
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(platform::gSeen.size(), 1u);
    EXPECT_EQ(str(cookies), "a=1");
    EXPECT_EQ(str(responseCookies), "r");
    EXPECT_EQ(str(headers), "X-A: 1");
    EXPECT_EQ(str(location), "l");
    EXPECT_EQ(str(raw), "w");
    EXPECT_TRUE(postBytes.empty());
  }
}

// A send that failed: the header buffer stays 5000 spaces, which the empty location then
// receives; no cookies, no repetition, the empty body.
TEST(RequestSeam, FailedSendLeavesTheBufferOfSpaces) {
  const std::string spaces(5000, ' ');
  script({answer(spaces)});
  Text responseCookies("old"), location, raw;
  Bytes body = requestPage("http://h.example/", 0, {}, nullptr, &responseCookies, nullptr,
                           &location, false, nullptr, nullptr, &raw);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(platform::gSeen.size(), 1u);
  EXPECT_EQ(str(raw), spaces);
  EXPECT_EQ(str(location), spaces);
  EXPECT_EQ(str(responseCookies), "");
}

// A secure request repeats at an https location only; a plain one anywhere. The scheme-less
// location counts as what requestPage makes of it: an http URL.
TEST(RequestSeam, MovedRepeatNeverLeavesHttps) {
  struct Case {
    const char* url;
    const char* location;
    std::size_t requests;
    const char* body;
  };
  const Case cases[] = {
      {"https://first.example/p", "http://next.example", 1, ""},
      {"HTTPS://first.example/p", "HTTP://next.example", 1, ""},
      {"https://first.example/p", "next.example", 1, ""},
      {"https://first.example/p", "/next", 1, ""},
      {"https://first.example/p", "https://next.example", 2, "moved"},
      {"http://first.example/p", "http://next.example", 2, "moved"},
      {"http://first.example/p", "https://next.example", 2, "moved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " -> " + c.location);
    script({answer(std::string("HTTP/1.1 301 Moved Permanently\r\nLocation: ") + c.location +
                       "\r\nSet-Cookie: s=1; path=/\r\n\r\n",
                   "first"),
            answer(kOkHead, "moved")});
    Text location, responseCookies;
    Bytes body =
        requestPage(Text(c.url), 0, {}, nullptr, &responseCookies, nullptr, &location, true);
    EXPECT_EQ(str(body), c.body);
    ASSERT_EQ(platform::gSeen.size(), c.requests);
    if (c.requests == 1) {
      // The refused repetition leaves what the 301 answer gave.
      EXPECT_EQ(str(location), c.location);
      EXPECT_EQ(str(responseCookies), "s=1");
    }
  }
}

// The body limit reaches the transport: the notice's 16 MiB unless given.
TEST(RequestSeam, BodyLimitIsHandedToTheTransport) {
  script({answer(kOkHead, "ok")});
  requestPage("http://h.example/");
  requestPage("http://h.example/", 0, {}, nullptr, nullptr, nullptr, nullptr, false, nullptr,
              nullptr, nullptr, 1000);
  requestPage("http://h.example/", 0, {}, nullptr, nullptr, nullptr, nullptr, false, nullptr,
              nullptr, nullptr, -5);
  ASSERT_EQ(platform::gSeen.size(), 3u);
  EXPECT_EQ(platform::gSeen[0].bodyLimit, 16 * 1024 * 1024);
  EXPECT_EQ(kNoticeBodyLimit, 16 * 1024 * 1024);
  EXPECT_EQ(platform::gSeen[1].bodyLimit, 1000);
  EXPECT_EQ(platform::gSeen[2].bodyLimit, 0);
}

// An answer whose body did not arrive whole (cut, too long, a redirect refused inside the
// transport): the empty Bytes, never the part read, and no repetition even after a "301";
// the arguments hold what the answer's head gave.
TEST(RequestSeam, BodyNotWholeGivesTheEmptyBytes) {
  const platform::HttpEnd ends[] = {platform::HttpEnd::failed, platform::HttpEnd::overLimit,
                                    platform::HttpEnd::refused};
  const std::string head =
      "HTTP/1.1 301 Moved Permanently\r\nLocation: http://n.example\r\nSet-Cookie: c=1; "
      "path=/\r\n\r\n";
  for (platform::HttpEnd end : ends) {
    SCOPED_TRACE(static_cast<int>(end));
    platform::HttpExchange cut = answer(head, "part of it");
    cut.end = end;
    script({cut, answer(kOkHead, "moved")});
    Text cookies = Text::emptyString(), responseCookies, location, raw;
    Bytes body = requestPage("http://h.example/", 0, {}, &cookies, &responseCookies, nullptr,
                             &location, true, nullptr, nullptr, &raw);
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(platform::gSeen.size(), 1u);
    EXPECT_EQ(str(raw), head);
    EXPECT_EQ(str(location), "http://n.example");
    EXPECT_EQ(str(cookies), "c=1");
  }
}

}  // namespace
}  // namespace zemvo
