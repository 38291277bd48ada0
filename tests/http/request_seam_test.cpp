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

}  // namespace
}  // namespace zemvo
