// requestPage against the loopback recording server: what goes on the wire, and what comes
// back through the result and the in/out arguments. The same program runs on Linux (libcurl)
// and under Wine (WinINet).
#include "http/request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread.h"
#include "tests/http/recording_client.h"
#include "tests/support/wait.h"

#ifdef _WIN32
#include <windows.h>

#include "tests/support/trust_test_ca_windows.h"
#else
#include "platform/http_transport.h"
#endif

namespace zemvo {
namespace {

using testing::Answer;
using testing::httpBase;
using testing::parseRequest;
using testing::recordedRequests;
using testing::script;
using testing::send;

const std::string kDefaultAgent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; QTK9X; .NET CLR 2.0.50727; .NET CLR "
    "3.0.04506.648; .NET CLR 3.5.21022)";
const std::string kSpaces(5000, ' ');

// The raw headers of a request that got no usable answer: the untouched 5000 spaces. Wine's
// WinINet answers the header query of such a request with an empty header text instead.
bool noHeaders(const std::string& raw) {
#ifdef _WIN32
  if (raw == "\r\n") return true;
#endif
  return raw == kSpaces;
}

std::string str(const Text& t) { return std::string(t.view()); }
std::string str(const Bytes& b) { return std::string(b.view()); }

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
}

// Fills the placeholders of a table text: {base} the server, {tok} the case's token, {url}
// the URL requested first.
struct Placeholders {
  std::string base, tok, url;
  std::string operator()(std::string s) const {
    replaceAll(s, "{base}", base);
    replaceAll(s, "{tok}", tok);
    replaceAll(s, "{url}", url);
    return s;
  }
};

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\r\n" : "") + lines[i];
  return out;
}

// The response head (status line to the empty line) of an answer.
std::string headOf(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n\r\n") + 4);
}

const std::vector<std::string> kDefaultLines{"Referer: {url}", "Accept: */*",
                                             "Accept-Language: zh-cn",
                                             "Content-Type: application/x-www-form-urlencoded"};

// One request as the server must have received it. lines: the system's own header lines in
// the order sent, User-Agent apart (agent); the transport's own lines are left out.
struct ExpectedRequest {
  std::string requestLine;
  std::vector<std::string> lines;
  std::string agent = kDefaultAgent;
  std::string body = "";
};

// Checks one received request against the expectation: the request line, the body, the
// system's lines exactly and in order, one User-Agent line, and nothing else but the
// transport's documented lines.
void expectWire(const std::string& received, const ExpectedRequest& want,
                const Placeholders& fill) {
  testing::WireRequest got = parseRequest(received);
  EXPECT_EQ(got.requestLine, fill(want.requestLine));
  EXPECT_EQ(got.body, fill(want.body));
  std::vector<std::string> own, agents, unexpected;
  for (const std::string& line : got.lines) {
    std::string name = testing::headerName(line);
    if (name == "user-agent") {
      agents.push_back(line.substr(line.find(':') + 1));
      continue;
    }
    bool transport = false;
    for (const std::string& t : testing::transportHeaderNames()) transport |= (name == t);
    if (!transport) own.push_back(line);
  }
  std::vector<std::string> wantLines;
  for (const std::string& l : want.lines) wantLines.push_back(fill(l));
  EXPECT_EQ(own, wantLines) << received;
  ASSERT_EQ(agents.size(), 1u) << received;
  std::string agent = agents[0];
  while (!agent.empty() && agent.front() == ' ') agent.erase(0, 1);
  EXPECT_EQ(agent, want.agent);
}

struct PageCase {
  const char* name;
  // Arguments; an unset optional is an absent argument.
  int method = 0;
  std::string postText;
  std::optional<std::string> cookies;
  std::string headers;
  std::string location;
  bool noRedirect = false;
  std::string postBytes;
  // The server's answers, one per request, and the requests it must receive.
  std::vector<std::string> answers;
  std::vector<ExpectedRequest> requests;
  // Results. location "{raw}" stands for the raw headers handed back.
  std::string body;
  std::string responseCookies;
  std::optional<std::string> cookiesAfter;
  std::string locationAfter = "{raw}";
  std::optional<std::string> postBytesAfter;
  // The completed header text; empty means the default lines joined.
  std::string headersAfter;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

std::vector<std::string> withCookie(std::vector<std::string> lines, const std::string& cookie) {
  lines.push_back(cookie);
  return lines;
}
std::vector<std::string> after(const std::string& first, std::vector<std::string> lines) {
  lines.insert(lines.begin(), first);
  return lines;
}

// WinINet keeps one line per header name, so there the appended "Referer:" line replaces
// the caller's "referer:" one; libcurl sends both as completed.
#ifdef _WIN32
const std::vector<std::string> kCallerRefererLines = kDefaultLines;
#else
const std::vector<std::string> kCallerRefererLines = after("referer: Y", kDefaultLines);
#endif

const std::string kTwoCookies =
    "HTTP/1.1 200 OK\r\nSet-Cookie: b=2; path=/{tok}\r\nSet-Cookie: c=3; path=/{tok}\r\n"
    "Content-Length: 2\r\nConnection: close\r\n\r\nok";

// The rows name only the fields they set; the others keep their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// The request of most rows: a GET of the case's path with the default lines.
const std::vector<ExpectedRequest> kOneGet = {
    {.requestLine = "GET /{tok}/p HTTP/1.1", .lines = kDefaultLines}};
const PageCase kCases[] = {
    {.name = "ReleaseCheckCall",
     .answers = {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nnotice"},
     .requests = kOneGet,
     .body = "notice"},
    {.name = "PostSendsTheTextBody",
     .method = 1,
     .postText = "a=1&b=2",
     .answers = {kOk},
     .requests = {{.requestLine = "POST /{tok}/p HTTP/1.1",
                   .lines = kDefaultLines,
                   .body = "a=1&b=2"}},
     .body = "ok",
     .postBytesAfter = "a=1&b=2"},
    {.name = "MethodTwoIsGetWithABody",
     .method = 2,
     .postText = "x=9",
     .answers = {kOk},
     .requests = {{.requestLine = "GET /{tok}/p HTTP/1.1", .lines = kDefaultLines, .body = "x=9"}},
     .body = "ok",
     .postBytesAfter = "x=9"},
    {.name = "PostBytesWinOverPostText",
     .method = 1,
     .postText = "text",
     .postBytes = "bytes",
     .answers = {kOk},
     .requests = {{.requestLine = "POST /{tok}/p HTTP/1.1",
                   .lines = kDefaultLines,
                   .body = "bytes"}},
     .body = "ok",
     .postBytesAfter = "bytes"},
    {.name = "PostWithoutAnyBodySendsAnEmptyOne",
     .method = 1,
     .answers = {kOk},
     .requests = {{.requestLine = "POST /{tok}/p HTTP/1.1", .lines = kDefaultLines}},
     .body = "ok",
     .postBytesAfter = ""},
    {.name = "UserAgentSearchIgnoresCase",
     .headers = "user-agent: X",
     .answers = {kOk},
     .requests = {{.requestLine = "GET /{tok}/p HTTP/1.1", .lines = kDefaultLines, .agent = "X"}},
     .body = "ok",
     .headersAfter = "user-agent: X\r\n" + joinLines(kDefaultLines)},
    {.name = "UserAgentAsOnlyLineWithoutCrLf",
     .headers = "User-Agent: X",
     .answers = {kOk},
     .requests = {{.requestLine = "GET /{tok}/p HTTP/1.1", .lines = kDefaultLines, .agent = "X"}},
     .body = "ok",
     .headersAfter = "User-Agent: X\r\n" + joinLines(kDefaultLines)},
    {.name = "RefererSearchCountsCase",
     .headers = "referer: Y",
     .answers = {kOk},
     .requests = {{.requestLine = "GET /{tok}/p HTTP/1.1", .lines = kCallerRefererLines}},
     .body = "ok",
     .headersAfter = "referer: Y\r\n" + joinLines(kDefaultLines)},
    {.name = "TrailingCrLfLeavesAnEmptyLine",
     .headers = "X-A: 1\r\n",
     .answers = {kOk},
     .requests = {{.requestLine = "GET /{tok}/p HTTP/1.1",
                   .lines = after("X-A: 1", kDefaultLines)}},
     .body = "ok",
     .headersAfter = "X-A: 1\r\n\r\n" + joinLines(kDefaultLines)},
    {.name = "SetCookieLinesGiveResponseCookies",
     .answers = {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/{tok}\r\nSet-Cookie: c=3\r\n"
                 "Set-Cookie: b=2; path=/{tok}\r\nContent-Length: 2\r\nConnection: close\r\n\r\n"
                 "ok"},
     .requests = kOneGet,
     .body = "ok",
     .responseCookies = "a=1; ; b=2"},
    {.name = "GivenCookiesAreSentAndMerged",
     .cookies = "a=1",
     .answers = {"HTTP/1.1 200 OK\r\nSet-Cookie: b=2; path=/{tok}\r\nContent-Length: 2\r\n"
                 "Connection: close\r\n\r\nok"},
     .requests = {{.requestLine = "GET /{tok}/p HTTP/1.1",
                   .lines = withCookie(kDefaultLines, "Cookie: a=1")}},
     .body = "ok",
     .responseCookies = "b=2",
     .cookiesAfter = "b=2; a=1",
     .headersAfter = joinLines(kDefaultLines) + "\r\nCookie: a=1"},
    {.name = "GivenEmptyCookiesMergeWithoutSpaces",
     .cookies = "",
     .answers = {kTwoCookies},
     .requests = kOneGet,
     .body = "ok",
     .responseCookies = "b=2;c=3",
     .cookiesAfter = "b=2; c=3"},
    {.name = "AbsentCookiesKeepTheSpaces",
     .answers = {kTwoCookies},
     .requests = kOneGet,
     .body = "ok",
     .responseCookies = "b=2; c=3"},
    {.name = "LastLocationLineWinsContentLocationIncluded",
     .answers = {"HTTP/1.1 200 OK\r\nLocation: /a/b:8/c\r\nContent-Location: /d\r\n"
                 "Content-Length: 2\r\nConnection: close\r\n\r\nok"},
     .requests = kOneGet,
     .body = "ok",
     .locationAfter = "/d"},
    {.name = "LocationValueKeepsLaterColons",
     .answers = {"HTTP/1.1 200 OK\r\nLocation: /a/b:8/c\r\nContent-Length: 2\r\n"
                 "Connection: close\r\n\r\nok"},
     .requests = kOneGet,
     .body = "ok",
     .locationAfter = "/a/b:8/c"},
    {.name = "GivenLocationStaysWithoutLocationLine",
     .location = "keep",
     .answers = {kOk},
     .requests = kOneGet,
     .body = "ok",
     .locationAfter = "keep"},
    {.name = "Status302DoesNotRepeat",
     .noRedirect = true,
     .answers = {"HTTP/1.1 302 Moved Temporarily\r\nLocation: {base}\r\nContent-Length: 5\r\n"
                 "Connection: close\r\n\r\nfirst"},
     .requests = kOneGet,
     .body = "first",
     .locationAfter = "{base}"},
    {.name = "Http10Status301DoesNotRepeat",
     .noRedirect = true,
     .answers = {"HTTP/1.0 301 Moved Permanently\r\nLocation: {base}\r\nContent-Length: 5\r\n"
                 "Connection: close\r\n\r\nfirst"},
     .requests = kOneGet,
     .body = "first",
     .locationAfter = "{base}"},
    // The repeated request goes to the location followed by the path, with the headers the
    // first one completed, and with every argument given: here the merged cookie is sent.
    {.name = "Status301RepeatsWithGivenCookies",
     .cookies = "",
     .noRedirect = true,
     .answers = {"HTTP/1.1 301 Moved Permanently\r\nLocation: {base}\r\n"
                 "Set-Cookie: m=1; path=/{tok}\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"
                 "first",
                 "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfinal"},
     .requests = {{.requestLine = "GET /{tok}/p HTTP/1.1", .lines = kDefaultLines},
                  {.requestLine = "GET /{tok}/p HTTP/1.1",
                   .lines = withCookie(kDefaultLines, "Cookie: m=1")}},
     .body = "final",
     .cookiesAfter = "m=1",
     .headersAfter = joinLines(kDefaultLines) + "\r\nCookie: m=1"},
    // Absent cookies count as given (and empty) in the repeat: the platform's store is off
    // there, so the cookie the first answer set is not sent.
    {.name = "Status301RepeatsWithAbsentArguments",
     .noRedirect = true,
     .answers = {"HTTP/1.1 301 Moved Permanently\r\nLocation: {base}/{tok}\r\n"
                 "Set-Cookie: m=1; path=/{tok}\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"
                 "first",
                 "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfinal"},
     .requests = {{.requestLine = "GET /{tok}/p HTTP/1.1", .lines = kDefaultLines},
                  {.requestLine = "GET /{tok}/{tok}/p HTTP/1.1", .lines = kDefaultLines}},
     .body = "final"},
};
#pragma GCC diagnostic pop

class PageRequestTable : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageRequestTable, SendsAndHandsBackAsDefined) {
  const PageCase& c = GetParam();
  ASSERT_NE(testing::serverPorts().http, 0) << "recording server not running";
  Placeholders fill{httpBase(), testing::freshToken(c.name), ""};
  fill.url = httpBase() + "/" + fill.tok + "/p";
  std::vector<Answer> answers;
  for (const std::string& a : c.answers) answers.push_back(send(fill(a)));
  script(fill.tok, answers);

  Text cookies(c.cookies.value_or(""));
  Text responseCookies, rawHeaders;
  Text headers(std::string_view(c.headers));
  Text location(std::string_view(c.location));
  Bytes postBytes(c.postBytes);
  Bytes body = requestPage(Text(fill.url), c.method, Text(std::string_view(c.postText)),
                           c.cookies ? &cookies : nullptr, &responseCookies, &headers, &location,
                           c.noRedirect, &postBytes, nullptr, &rawHeaders);

  std::vector<std::string> received = recordedRequests(fill.tok);
  ASSERT_EQ(received.size(), c.requests.size());
  for (size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i + 1));
    expectWire(received[i], c.requests[i], fill);
  }

  EXPECT_EQ(str(body), c.body);
  EXPECT_EQ(str(rawHeaders), headOf(fill(c.answers.back())));
  EXPECT_EQ(str(headers), fill(c.headersAfter.empty() ? joinLines(kDefaultLines) : c.headersAfter));
  EXPECT_EQ(str(responseCookies), c.responseCookies);
  if (c.cookiesAfter) {
    EXPECT_EQ(str(cookies), *c.cookiesAfter);
  }
  EXPECT_EQ(str(location), c.locationAfter == "{raw}" ? str(rawHeaders) : fill(c.locationAfter));
  if (c.postBytesAfter) {
    EXPECT_EQ(str(postBytes), *c.postBytesAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, PageRequestTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PageCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(PageRequest, UrlAloneSendsTheReleaseCheckRequest) {
  std::string tok = testing::freshToken("UrlAlone");
  script(tok, {send(kOk)});
  std::string url = httpBase() + "/" + tok + "/notice.html";
  EXPECT_EQ(str(requestPage(Text(url))), "ok");
  std::vector<std::string> received = recordedRequests(tok);
  ASSERT_EQ(received.size(), 1u);
  expectWire(received[0], {"GET /{tok}/notice.html HTTP/1.1", kDefaultLines},
             Placeholders{httpBase(), tok, url});
}

// Without a cookies argument the platform keeps cookies of its own, and sends them again;
// a given cookies argument, even an empty one, switches that store off.
TEST(PageRequest, PlatformCookieStoreOnlyWithoutCookiesArgument) {
  std::string tok = testing::freshToken("Store");
  std::string set = "HTTP/1.1 200 OK\r\nSet-Cookie: s=1; path=/" + tok +
                    "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  script(tok, {send(set), send(kOk)});
  std::string url = httpBase() + "/" + tok + "/p";
  requestPage(Text(url));
  requestPage(Text(url));
  Text given = Text::emptyString();
  requestPage(Text(url), 0, {}, &given);
  std::vector<std::string> received = recordedRequests(tok);
  ASSERT_EQ(received.size(), 3u);
  // The store's line is the platform's own: where it stands among the lines is its matter.
  auto cookieLines = [](const std::string& request) {
    std::vector<std::string> found;
    for (const std::string& line : parseRequest(request).lines) {
      if (testing::headerName(line) == "cookie") found.push_back(line);
    }
    return found;
  };
  EXPECT_TRUE(cookieLines(received[0]).empty());
  EXPECT_EQ(cookieLines(received[1]), std::vector<std::string>{"Cookie: s=1"});
  EXPECT_TRUE(cookieLines(received[2]).empty());
}

TEST(PageRequest, PlatformFollowsRedirectsUnlessTold) {
  std::string tok = testing::freshToken("Follow");
  std::string redirect = "HTTP/1.1 302 Found\r\nLocation: /" + tok +
                         "/next\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfirst";
  std::string final = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfinal";
  script(tok, {send(redirect), send(final)});
  Text raw;
  Bytes body = requestPage(Text(httpBase() + "/" + tok + "/p"), 0, {}, nullptr, nullptr, nullptr,
                           nullptr, false, nullptr, nullptr, &raw);
  EXPECT_EQ(str(body), "final");
  EXPECT_EQ(str(raw), headOf(final));
  std::vector<std::string> received = recordedRequests(tok);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(parseRequest(received[1]).requestLine, "GET /" + tok + "/next HTTP/1.1");
}

TEST(PageRequest, GivenProxyCarriesPlainHttp) {
  std::string tok = testing::freshToken("Proxy");
  script(tok, {send(kOk)});
  Text proxy(std::string_view("127.0.0.1:" + std::to_string(testing::serverPorts().http)));
  std::string url = "http://zemvo-proxy-test.invalid/" + tok + "/p";
  Bytes body =
      requestPage(Text(url), 0, {}, nullptr, nullptr, nullptr, nullptr, false, nullptr, &proxy);
  EXPECT_EQ(str(body), "ok");
  std::vector<std::string> received = recordedRequests(tok);
  ASSERT_EQ(received.size(), 1u);
  // The absolute form, with or without the default port: the transport's choice.
  std::string line = parseRequest(received[0]).requestLine;
  std::string path = "/" + tok + "/p HTTP/1.1";
  EXPECT_TRUE(line == "GET http://zemvo-proxy-test.invalid" + path ||
              line == "GET http://zemvo-proxy-test.invalid:80" + path)
      << line;
}

// The recording server as the proxy of the proxy setting, for a name that only it serves.
ProxyAccess recordingServerAsProxy(const char* userInfo = "") {
  return *parseProxySetting(std::string("http://") + userInfo +
                            "127.0.0.1:" + std::to_string(testing::serverPorts().http));
}

const std::string kSettingHost = "zemvo-proxy-setting.invalid";

void expectThroughProxy(const std::string& request, const std::string& path) {
  const std::string line = parseRequest(request).requestLine;
  EXPECT_TRUE(line == "GET http://" + kSettingHost + path + " HTTP/1.1" ||
              line == "GET http://" + kSettingHost + ":80" + path + " HTTP/1.1")
      << line;
}

std::string proxyLogin(const std::string& request) {
  for (const std::string& line : parseRequest(request).lines) {
    if (line.rfind("Proxy-Authorization:", 0) == 0) return line;
  }
  return {};
}

// The setting's proxy serves a request whose caller names none, and its "301" repetition,
// whose given empty proxy names none either.
TEST(PageRequest, SettingsProxyCarriesTheRequestAndItsRepetition) {
  std::string tok = testing::freshToken("SettingProxy");
  script(tok, {send("HTTP/1.1 301 Moved Permanently\r\nLocation: http://" + kSettingHost + "/" +
                    tok + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
               send(kOk)});
  const std::string url = "http://" + kSettingHost + "/" + tok + "/p";
  Bytes body = requestPage(Text(url), 0, {}, nullptr, nullptr, nullptr, nullptr, true, nullptr,
                           nullptr, nullptr, kNoticeBodyLimit, nullptr, recordingServerAsProxy());
  EXPECT_EQ(str(body), "ok");
  std::vector<std::string> received = recordedRequests(tok);
  ASSERT_EQ(received.size(), 2u);
  expectThroughProxy(received[0], "/" + tok + "/p");
  expectThroughProxy(received[1], "/" + tok + "/" + tok + "/p");
  EXPECT_EQ(proxyLogin(received[0]), "");
}

// The proxy's user and password go to the proxy as basic authentication. libcurl sends them
// with the first request; WinINet only in answer to the proxy's 407.
TEST(PageRequest, SettingsProxyLogsIn) {
  std::string tok = testing::freshToken("SettingProxyLogin");
#ifdef _WIN32
  script(tok, {send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                    "realm=\"z\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
               send(kOk)});
#else
  script(tok, {send(kOk)});
#endif
  const std::string url = "http://" + kSettingHost + "/" + tok + "/p";
  Bytes body =
      requestPage(Text(url), 0, {}, nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr,
                  nullptr, kNoticeBodyLimit, nullptr, recordingServerAsProxy("me:p%20ass%3A1@"));
  EXPECT_EQ(str(body), "ok");
  std::vector<std::string> received = recordedRequests(tok);
  ASSERT_FALSE(received.empty());
  expectThroughProxy(received.back(), "/" + tok + "/p");
  EXPECT_EQ(proxyLogin(received.back()), "Proxy-Authorization: Basic bWU6cCBhc3M6MQ==");
}

// The system's proxy: the environment's http_proxy on Linux (libcurl's reading), which
// Wine's preconfigured settings take too when no proxy is set in the registry.
TEST(PageRequest, SystemProxyIsTheEnvironments) {
  std::string tok = testing::freshToken("SystemProxy");
  script(tok, {send(kOk)});
  const std::string proxy = "http://127.0.0.1:" + std::to_string(testing::serverPorts().http);
#ifdef _WIN32
  ASSERT_TRUE(SetEnvironmentVariableA("http_proxy", proxy.c_str()));
#else
  ASSERT_EQ(setenv("http_proxy", proxy.c_str(), 1), 0);
#endif
  ProxyAccess system;
  system.mode = ProxyAccess::Mode::system;
  const std::string url = "http://" + kSettingHost + "/" + tok + "/p";
  Bytes body = requestPage(Text(url), 0, {}, nullptr, nullptr, nullptr, nullptr, false, nullptr,
                           nullptr, nullptr, kNoticeBodyLimit, nullptr, system);
#ifdef _WIN32
  SetEnvironmentVariableA("http_proxy", nullptr);
#else
  unsetenv("http_proxy");
#endif
  EXPECT_EQ(str(body), "ok");
  std::vector<std::string> received = recordedRequests(tok);
  ASSERT_EQ(received.size(), 1u);
  expectThroughProxy(received[0], "/" + tok + "/p");
}

TEST(PageRequest, HttpsWithTheTestAuthority) {
  ASSERT_NE(testing::serverPorts().https, 0);
#ifdef _WIN32
  ASSERT_TRUE(testing::trustTestAuthority(testing::serverDir() + "/ca.der"));
#endif
  std::string tok = testing::freshToken("Tls");
  script(tok, {send(kOk)});
  std::string url = testing::httpsBase() + "/" + tok + "/p";
  Text raw;
  Bytes body = requestPage(Text(url), 0, {}, nullptr, nullptr, nullptr, nullptr, false, nullptr,
                           nullptr, &raw);
  EXPECT_EQ(str(body), "ok");
  EXPECT_EQ(str(raw), headOf(kOk));
  std::vector<std::string> received = recordedRequests(tok);
  ASSERT_EQ(received.size(), 1u);
  expectWire(received[0], {"GET /{tok}/p HTTP/1.1", kDefaultLines},
             Placeholders{httpBase(), tok, url});
}

// A bracketed IPv6 literal: the server is the address and the Host line keeps the brackets.
// Over TLS (Linux) the certificate is checked for the address, an IP name of its own. WinINet
// checks the certificate's names against "::1" as a host name and refuses it, so Windows
// takes plain http only (docs/http.md).
TEST(PageRequest, BracketedIpv6Literal) {
  const testing::ServerPorts& ports = testing::serverPorts();
  if (ports.http6 == 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
  std::vector<std::pair<const char*, int>> servers{{"http", ports.http6}};
#ifndef _WIN32
  servers.emplace_back("https", ports.https6);
#endif
  for (const auto& [scheme, port] : servers) {
    std::string tok = testing::freshToken("Ipv6");
    script(tok, {send(kOk)});
    const std::string url =
        std::string(scheme) + "://[::1]:" + std::to_string(port) + "/" + tok + "/p";
    EXPECT_EQ(str(requestPage(Text(url))), "ok") << url;
    std::vector<std::string> received = recordedRequests(tok);
    ASSERT_EQ(received.size(), 1u) << url;
    const testing::WireRequest wire = parseRequest(received[0]);
    EXPECT_EQ(wire.requestLine, "GET /" + tok + "/p HTTP/1.1");
    std::vector<std::string> hosts;
    for (const std::string& line : wire.lines) {
      if (testing::headerName(line) == "host") hosts.push_back(line);
    }
    EXPECT_EQ(hosts, std::vector<std::string>{"Host: [::1]:" + std::to_string(port)}) << url;
  }
}

// A body of several megabytes arrives whole and in order, with an announced length and in
// chunks without one (the body then grows as it comes).
TEST(PageRequest, LargeBodyArrivesWhole) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t pos = 0; pos < big.size(); pos += 100000) {
    std::string piece = big.substr(pos, 100000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  const std::string answers[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
      chunked};
  for (const std::string& answer : answers) {
    std::string tok = testing::freshToken("Large");
    script(tok, {send(answer)});
    Bytes body = requestPage(Text(httpBase() + "/" + tok + "/p"));
    EXPECT_EQ(body.count(), static_cast<std::int32_t>(big.size()));
    EXPECT_TRUE(str(body) == big);
  }
}

// Answers that break the rules, and addresses that lead nowhere: each has its defined
// result, and none hangs.
struct BadCase {
  const char* name;
  std::string url;  // {base}, {tok}
  std::vector<Answer> answers;
  bool noRedirect = false;
  std::string body;
  bool headersArrive = true;  // false: the raw headers are the 5000 untouched spaces
  int requests = 1;           // how many the server must see (-1: not our server)
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// A response head of exactly length bytes, padded with short header lines (a transport may
// cut one very long line).
std::string headOfLength(size_t length) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  const std::string pad = "X-Pad: ";
  while (head.size() + 2 < length) {
    size_t room = length - 2 - head.size();  // for one more line and the closing CR LF
    size_t line = room >= 100 + pad.size() + 4 ? 100 : room - 2;
    if (line < pad.size()) line = pad.size();
    head += pad + std::string(line - pad.size(), 'a') + "\r\n";
  }
  return head + "\r\n";
}

const std::string kMovedHome =
    "HTTP/1.1 301 Moved Permanently\r\nLocation: {base}\r\nContent-Length: 0\r\n\r\n";

// A chunked body cut off between chunks: libcurl reports the transfer as cut. Wine's WinINet
// ends such a body as it ends a whole one (the last read succeeds with no bytes), so there
// the part that came is all the transport can know of.
#ifdef _WIN32
const char* const kCutChunkedBody = "abcdeabc";
#else
const char* const kCutChunkedBody = "";
#endif

const BadCase kBadCases[] = {
    {"HeadersOf4999BytesFit",
     "{base}/{tok}/p",
     {send(headOfLength(4999) + "ok")},
     false,
     "ok",
     true,
     1},
    {"HeadersOf5000BytesDoNotFit",
     "{base}/{tok}/p",
     {send(headOfLength(5000) + "ok")},
     false,
     "ok",
     false,
     1},
    // A body that does not arrive whole is no body: never the part that came.
    {"BodyCutOffMidway",
     "{base}/{tok}/p",
     {send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")},
     false,
     "",
     true,
     1},
    {"ChunkedBodyCutOffMidway",
     "{base}/{tok}/p",
     {send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n10\r\nabc")},
     false,
     kCutChunkedBody,
     true,
     1},
    // A trailer after a chunked body is no response header.
    {"ChunkedTrailerIsNoHeader",
     "{base}/{tok}/p",
     {send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n"
           "Location: /trailer\r\n\r\n")},
     false,
     "ok",
     true,
     1},
    {"ConnectionResetAfterPartOfTheBody",
     "{base}/{tok}/p",
     {{"reset", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}},
     false,
     "",
     true,
     1},
    {"MovedLoopEndsAtTheBound",
     "{base}/{tok}/p",
     {send(kMovedHome)},
     true,
     "",
     true,
     1 + kMaxMovedRepetitions},
    {"PortZero", "http://127.0.0.1:0/{tok}/p", {}, false, "", false, 0},
    {"HostThatDoesNotResolve",
     "http://zemvo-no-such-host.invalid/{tok}/p",
     {},
     false,
     "",
     false,
     0},
    {"HttpsWithAnUntrustedCertificate",
     "https://127.0.0.1:{untrusted}/{tok}/p",
     {send(kOk)},
     false,
     "",
     false,
     0},
};

class PageRequestBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(PageRequestBadInput, GivesItsDefinedResult) {
  const BadCase& c = GetParam();
  Placeholders fill{httpBase(), testing::freshToken(c.name), ""};
  std::string url = fill(c.url);
  replaceAll(url, "{untrusted}", std::to_string(testing::serverPorts().untrusted));
  std::vector<Answer> answers;
  for (const Answer& a : c.answers) answers.push_back({a.action, fill(a.bytes)});
  if (!answers.empty()) script(fill.tok, answers);

  Text location, raw;
  Bytes body = requestPage(Text(url), 0, {}, nullptr, nullptr, nullptr, &location, c.noRedirect,
                           nullptr, nullptr, &raw);
  EXPECT_EQ(str(body), c.body);
  if (c.headersArrive) {
    std::string head = headOf(answers.back().bytes);
    if (head.size() < 5000) {
      EXPECT_EQ(str(raw), head);
    } else {
      EXPECT_EQ(str(raw).substr(0, 9), "HTTP/1.1 ");
    }
  } else {
    EXPECT_TRUE(noHeaders(str(raw))) << str(raw).substr(0, 40);
    EXPECT_EQ(str(location), str(raw));
  }
  EXPECT_EQ(static_cast<int>(recordedRequests(fill.tok).size()), c.requests);
}

INSTANTIATE_TEST_SUITE_P(BadInput, PageRequestBadInput, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                           return std::string(info.param.name);
                         });

// Redirect chains across the two servers. Each step has a token of its own; an answer's
// {next} is the URL of the following step. A request that was sent over https never goes on
// over plain http, whether requestPage repeats it ("301", with noRedirect) or the transport
// follows it itself: the result is the empty Bytes, and the plain step receives nothing.
struct RedirectStep {
  bool secure;
  std::string answer;
};
struct RedirectCase {
  const char* name;
  bool noRedirect;
  std::vector<RedirectStep> steps;
  std::string body;
  size_t reached;  // how many steps, from the first, receive a request
};
void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

std::string redirect(const std::string& status) {
  return "HTTP/1.1 " + status + "\r\nLocation: {next}\r\nSet-Cookie: s=1; path=/\r\n" +
         "Content-Length: 5\r\nConnection: close\r\n\r\nfirst";
}

const RedirectCase kRedirectCases[] = {
    {"MovedRepeatFromHttpsToHttp",
     true,
     {{true, redirect("301 Moved Permanently")}, {false, kOk}},
     "",
     1},
    {"TransportRedirectFromHttpsToHttp",
     false,
     {{true, redirect("302 Found")}, {false, kOk}},
     "",
     1},
    {"TransportMovedFromHttpsToHttp",
     false,
     {{true, redirect("301 Moved Permanently")}, {false, kOk}},
     "",
     1},
    // Once a chain reached https, it stays there, also when it began plain.
    {"TransportRedirectBackFromHttps",
     false,
     {{false, redirect("302 Found")}, {true, redirect("307 Temporary Redirect")}, {false, kOk}},
     "",
     2},
    {"TransportRedirectWithinHttps",
     false,
     {{true, redirect("302 Found")}, {true, redirect("303 See Other")}, {true, kOk}},
     "ok",
     3},
    {"MovedRepeatWithinHttps", true, {{true, redirect("301 Moved")}, {true, kOk}}, "ok", 2},
};

class PageRequestRedirects : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(PageRequestRedirects, NeverLeaveHttps) {
  const RedirectCase& c = GetParam();
  ASSERT_NE(testing::serverPorts().https, 0);
#ifdef _WIN32
  ASSERT_TRUE(testing::trustTestAuthority(testing::serverDir() + "/ca.der"));
#endif
  std::vector<std::string> tokens, urls;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    tokens.push_back(testing::freshToken(std::string(c.name) + std::to_string(i)));
    // The "301" repetition appends the current path to the location: the location is
    // then the bare server, and the next token comes from the path.
    std::string base = c.steps[i].secure ? testing::httpsBase() : httpBase();
    urls.push_back(c.noRedirect ? base : base + "/" + tokens[i] + "/p");
  }
  for (size_t i = 0; i < c.steps.size(); ++i) {
    std::string answer = c.steps[i].answer;
    if (i + 1 < c.steps.size()) replaceAll(answer, "{next}", urls[i + 1]);
    // With the repetition every step's path is the first one's: one token for all.
    script(c.noRedirect ? tokens[0] : tokens[i], {send(answer)});
    if (c.noRedirect) break;
  }
  if (c.noRedirect) {
    std::vector<Answer> answers;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      std::string answer = c.steps[i].answer;
      if (i + 1 < c.steps.size()) replaceAll(answer, "{next}", urls[i + 1]);
      answers.push_back(send(answer));
    }
    script(tokens[0], answers);
  }
  std::string first = c.noRedirect ? urls[0] + "/" + tokens[0] + "/p" : urls[0];
  Bytes body = requestPage(Text(first), 0, {}, nullptr, nullptr, nullptr, nullptr, c.noRedirect);
  EXPECT_EQ(str(body), c.body);
  if (c.noRedirect) {
    // Both servers record under the one token: each step that was reached is one request.
    EXPECT_EQ(recordedRequests(tokens[0]).size(), c.reached);
  } else {
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(recordedRequests(tokens[i]).size(), i < c.reached ? 1u : 0u) << "step " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, PageRequestRedirects, ::testing::ValuesIn(kRedirectCases),
                         [](const ::testing::TestParamInfo<RedirectCase>& info) {
                           return std::string(info.param.name);
                         });

// The body limit: a body of exactly the limit arrives, one byte more gives the empty Bytes;
// a server that never stops sending is cut off at the notice's 16 MiB, with or without an
// announced length (the server gives up one MiB past the limit, so nothing here can hang).
TEST(PageRequest, BodyLimit) {
  const std::string thousand(1000, 'b');
  const std::string exact =
      "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + thousand;
  const std::string unannounced = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + thousand;
  struct Case {
    const char* name;
    Answer answer;
    std::int32_t limit;
    size_t length;
  };
  const Case cases[] = {
      {"exactly the limit", send(exact), 1000, 1000},
      {"one byte over, announced", send(exact), 999, 0},
      {"one byte over, not announced", send(unannounced), 999, 0},
      {"endless, not announced",
       {"flood", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
       kNoticeBodyLimit,
       0},
      {"endless, announced as 2 GB",
       {"flood", "HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\n"},
       kNoticeBodyLimit,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tok = testing::freshToken("Limit");
    script(tok, {c.answer});
    Text raw;
    Bytes body = requestPage(Text(httpBase() + "/" + tok + "/p"), 0, {}, nullptr, nullptr, nullptr,
                             nullptr, false, nullptr, nullptr, &raw, c.limit);
    EXPECT_EQ(body.count(), static_cast<std::int32_t>(c.length));
    EXPECT_EQ(str(raw).substr(0, 15), "HTTP/1.1 200 OK");
  }
}

// A space in the path goes out escaped as "%20", as WinINet sends it; the request is made.
TEST(PageRequest, SpaceInThePathIsSentEscaped) {
  std::string tok = testing::freshToken("Space");
  script(tok, {send(kOk)});
  EXPECT_EQ(str(requestPage(Text(httpBase() + "/" + tok + "/a b?q=1 2"))), "ok");
  std::vector<std::string> received = recordedRequests(tok);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(parseRequest(received[0]).requestLine, "GET /" + tok + "/a%20b?q=1%202 HTTP/1.1");
}

// A URL without a server name: the connection cannot be made (WinINet refuses an empty
// server name), so the result is empty and no argument changes.
TEST(PageRequest, EmptyServerNameCannotConnect) {
  const std::string urls[] = {"", "http://:" + std::to_string(testing::serverPorts().http) + "/p"};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    Text responseCookies("r"), headers("X-A: 1"), location("l"), raw("w");
    Bytes body = requestPage(Text(std::string_view(url)), 0, {}, nullptr, &responseCookies,
                             &headers, &location, false, nullptr, nullptr, &raw);
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(str(responseCookies), "r");
    EXPECT_EQ(str(headers), "X-A: 1");
    EXPECT_EQ(str(location), "l");
    EXPECT_EQ(str(raw), "w");
  }
}

// A header text "User-Agent:" gives an empty agent. The platform is handed it as an empty
// text, not as no agent at all, so the empty given line takes the agent out: the server sees
// no User-Agent line.
TEST(PageRequest, EmptyGivenUserAgentSendsNone) {
  std::string tok = testing::freshToken("EmptyAgent");
  script(tok, {send(kOk)});
  Text headers("User-Agent:");
  EXPECT_EQ(
      str(requestPage(Text(httpBase() + "/" + tok + "/p"), 0, {}, nullptr, nullptr, &headers)),
      "ok");
  std::vector<std::string> received = recordedRequests(tok);
  ASSERT_EQ(received.size(), 1u);
  for (const std::string& line : parseRequest(received[0]).lines) {
    EXPECT_NE(testing::headerName(line), "user-agent") << received[0];
  }
}

// Binary garbage instead of a status line. libcurl refuses an answer without a status line
// (no body, no headers); WinINet reads it as a headerless HTTP/0.9 answer, whose body is
// what follows the first line under Wine. Either way no line of it is taken for a header,
// and nothing hangs.
TEST(PageRequest, BinaryGarbageIsNoHeader) {
  std::string tok = testing::freshToken("Garbage");
  std::string garbage("\x00\xff\x13\x80garbage\r\nSet-Cookie: g=1\r\n\r\n\xfe", 33);
  script(tok, {send(garbage)});
  Text raw, responseCookies;
  Bytes body = requestPage(Text(httpBase() + "/" + tok + "/p"), 0, {}, nullptr, &responseCookies,
                           nullptr, nullptr, false, nullptr, nullptr, &raw);
  EXPECT_EQ(str(responseCookies), "");
  EXPECT_EQ(str(raw).find("garbage"), std::string::npos);
#ifdef _WIN32
  EXPECT_FALSE(body.empty());
  EXPECT_TRUE(garbage.ends_with(str(body)));
#else
  EXPECT_EQ(str(body), "");
  EXPECT_TRUE(noHeaders(str(raw)));
#endif
  EXPECT_EQ(recordedRequests(tok).size(), 1u);
}

// A server that accepts and never answers: stopThread on the worker cuts the request short.
std::string gSilentUrl;
std::atomic<bool> gWorkerDone{false};
std::atomic<int> gWorkerBodyLength{-1};

void silentRequestWorker() {
  Bytes body = requestPage(Text(gSilentUrl));
  gWorkerBodyLength.store(body.count());
  gWorkerDone.store(true);
}

TEST(PageRequest, StopThreadCutsANeverAnsweringRequest) {
  std::string tok = testing::freshToken("Silent");
  script(tok, {{"silent", ""}});
  gSilentUrl = httpBase() + "/" + tok + "/p";
  platform::ThreadHandle worker = platform::startThread(&silentRequestWorker);
  ASSERT_NE(worker, nullptr);
  ASSERT_TRUE(testing::waitUntil([&] { return recordedRequests(tok).size() == 1; }));
  EXPECT_FALSE(gWorkerDone.load());
  // Far below the 30 s the request would otherwise wait for an answer.
  ASSERT_TRUE(testing::stopAndWaitForEnd(worker, std::chrono::seconds(10)));
  EXPECT_EQ(gWorkerBodyLength.load(), 0);
  testing::releaseSilentAnswers(tok);
}

// Why no page came, as the caller reads it: the last answer's status and one line for
// people. Windows gives the same words with WinINet's code in brackets, so a reason is
// compared up to that bracket.
struct FailureCase {
  std::string name;
  std::string url;  // placeholders as above; {https} the trusted TLS server
  std::vector<Answer> answers;
  std::int32_t status;
  std::vector<std::string> reasons;  // any of these (the words differ where the systems do)
  bool page;                         // a body comes back
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::string wordsOf(const std::string& reason) { return reason.substr(0, reason.find(" (")); }

class PageFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PageFailureTest, TellsWhyNoPageCame) {
  const FailureCase& c = GetParam();
  const std::string tok = testing::freshToken("Why" + c.name);
  Placeholders fill{httpBase(), tok, ""};
  std::string url = fill(c.url);
  if (url.find("{https}") != std::string::npos) {
    replaceAll(url, "{https}", testing::httpsBase());
#ifdef _WIN32
    ASSERT_TRUE(testing::trustTestAuthority(testing::serverDir() + "/ca.der"));
#endif
  }
  std::vector<Answer> answers;
  for (const Answer& a : c.answers) answers.push_back({a.action, fill(a.bytes)});
  if (!answers.empty()) script(tok, answers);
  PageFailure failure{-1, "not written"};
  const Bytes body =
      requestPage(Text(std::string_view(url)), 0, {}, nullptr, nullptr, nullptr, nullptr, false,
                  nullptr, nullptr, nullptr, kNoticeBodyLimit, &failure);
  EXPECT_EQ(failure.status, c.status);
  EXPECT_NE(std::find(c.reasons.begin(), c.reasons.end(), wordsOf(failure.reason)), c.reasons.end())
      << failure.reason;
  EXPECT_EQ(failure.reason.find('\n'), std::string::npos);
  EXPECT_EQ(body.empty(), !c.page);
}

const std::string kPage = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

INSTANTIATE_TEST_SUITE_P(
    Reasons, PageFailureTest,
    ::testing::Values(
        FailureCase{"Page", "{base}/{tok}/p", {send(kPage)}, 200, {""}, true},
        FailureCase{"NotFound",
                    "{base}/{tok}/p",
                    {send("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone")},
                    404,
                    {"HTTP 404"},
                    true},
        FailureCase{"Cut",
                    "{base}/{tok}/p",
                    {send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part")},
                    200,
                    {"the answer was cut"},
                    false},
        FailureCase{"Refused",
                    "http://127.0.0.1:1/p",
                    {},
                    0,
                    {"connection refused", "cannot connect"},
                    false},
        FailureCase{"NoSuchHost", "http://no-such-host.invalid/p", {}, 0, {"no such host"}, false},
        FailureCase{"ToPlainHttp",
                    "{https}/{tok}/p",
                    {send("HTTP/1.1 302 Found\r\nLocation: {base}/{tok}/q\r\nContent-Length: "
                          "0\r\n\r\n")},
                    302,
                    {"redirect from https to http refused"},
                    false},
        // The refusal names the schemes the redirect would have crossed, on both transports.
        FailureCase{"PlainToFtp",
                    "{base}/{tok}/p",
                    {send("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1:1/q\r\nContent-Length: "
                          "0\r\n\r\n")},
                    302,
                    {"redirect from http to ftp refused"},
                    false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The deadline holds whatever the server sends: an answer that never comes, and one that
// comes two bytes a second, end as "timed out" (the deadline shortened for the test).
TEST(PageRequest, DeadlineEndsASilentOrTricklingServer) {
  const auto saved = pageRequestSettings().deadline;
  pageRequestSettings().deadline = std::chrono::seconds(3);
  for (const Answer& answer :
       {Answer{"silent", ""},
        Answer{"trickle", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"}}) {
    const std::string tok = testing::freshToken("Deadline" + answer.action);
    script(tok, {answer});
    PageFailure failure;
    const Bytes body =
        requestPage(Text(httpBase() + "/" + tok + "/p"), 0, {}, nullptr, nullptr, nullptr, nullptr,
                    false, nullptr, nullptr, nullptr, kNoticeBodyLimit, &failure);
    EXPECT_TRUE(body.empty()) << answer.action;
    EXPECT_EQ(wordsOf(failure.reason), "timed out") << answer.action;
    testing::releaseSilentAnswers(tok);
  }
  pageRequestSettings().deadline = saved;
}

#ifndef _WIN32
// The receive limit itself, shortened through the transport's internal parameter.
TEST(HttpTransport, SilenceEndsTheExchangeAfterTheReceiveLimit) {
  std::string tok = testing::freshToken("Timeout");
  script(tok, {{"silent", ""}});
  platform::HttpRequest request;
  request.userAgent = "t";
  request.host = "127.0.0.1";
  request.port = testing::serverPorts().http;
  request.verb = "GET";
  request.path = Text(std::string_view("/" + tok + "/p"));
  request.flags = platform::kFlagReload | platform::kFlagNoCookies;
  request.headers = "Accept: */*";
  platform::HttpExchange exchange =
      platform::performHttpRequest(request, platform::HttpTimeouts{60000, 1000, 1000});
  EXPECT_TRUE(exchange.opened);
  EXPECT_FALSE(exchange.cancelled);
  EXPECT_TRUE(exchange.body.empty());
  EXPECT_EQ(str(exchange.rawHeaders), kSpaces);
}
#endif

}  // namespace
}  // namespace zemvo
