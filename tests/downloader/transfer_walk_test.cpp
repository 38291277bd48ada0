// The redirect walk of the transfer core over a scripted exchange: which addresses are asked,
// with which Referer, what each answer's head names, and how a walk ends when a redirect is
// refused or one too many.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/transfer_internal.h"

namespace zemvo::platform {
namespace {

using transfer_detail::Hop;
using transfer_detail::HopEnd;
using transfer_detail::parseWireUrl;
using transfer_detail::walkRedirects;

// An exchange that answers each request with the next Location of its script (a 302), and
// with a 200 once the script is done; it keeps what each request carried.
struct Script {
  explicit Script(std::vector<std::string> script, bool repeat = false)
      : locations(std::move(script)), endless(repeat) {}
  std::vector<std::string> locations;
  bool endless;  // every request answers with locations.front()
  std::vector<Hop> asked;

  HopEnd operator()(const Hop& hop) {
    asked.push_back(hop);
    HopEnd end;
    end.outcome.head.finalUrl = hop.finalUrl;
    const std::size_t index = asked.size() - 1;
    if (endless || index < locations.size()) {
      end.outcome.head.status = 302;
      end.location = locations[endless ? 0 : index];
      return end;
    }
    end.outcome.head.status = 200;
    end.outcome.result = TransferResult::complete;
    return end;
  }
};

TransferOutcome walk(const char* first, Script& script, const TransferRequest& request = {}) {
  return walkRedirects(request, parseWireUrl(first),
                       [&script](const Hop& hop) { return script(hop); });
}

TEST(TransferWalk, FollowsEachLocationFromTheAddressThatAnswered) {
  struct Case {
    const char* first;
    std::vector<std::string> locations;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"http://a.test/d/f", {}, {"http://a.test/d/f"}},
      {"http://a.test/d/f",
       {"../g?x=1", "//b.test:81/h", "/i/./j", "https://c.test/k"},
       {"http://a.test/d/f", "http://a.test/g?x=1", "http://b.test:81/h", "http://b.test:81/i/j",
        "https://c.test/k"}},
      // Bytes a server sends raw go on percent-encoded.
      {"https://a.test/",
       {"/new file \xE4\xB8\xAD"},
       {"https://a.test/", "https://a.test/new%20file%20%E4%B8%AD"}},
      // A plain start may go on to https; a secure one stays secure however it is written.
      {"https://a.test/",
       {"HTTPS://b.test/x", "y"},
       {"https://a.test/", "HTTPS://b.test/x", "HTTPS://b.test/y"}},
  };
  for (const Case& c : cases) {
    Script script(c.locations);
    const TransferOutcome out = walk(c.first, script);
    EXPECT_EQ(out.result, TransferResult::complete) << c.first;
    ASSERT_EQ(script.asked.size(), c.asked.size()) << c.first;
    for (std::size_t i = 0; i < c.asked.size(); ++i) {
      EXPECT_EQ(script.asked[i].url.url, c.asked[i]) << c.first;
      EXPECT_EQ(script.asked[i].redirects, static_cast<int>(i));
      // The head names the address that answered, after a redirect only.
      EXPECT_EQ(script.asked[i].finalUrl, i == 0 ? "" : c.asked[i]) << c.asked[i];
    }
    EXPECT_EQ(out.head.finalUrl, c.asked.size() == 1 ? "" : c.asked.back());
  }
}

// The Referer goes whole while the walk stays on the first origin, and as its origin alone
// once it leaves it, even when it comes back.
TEST(TransferWalk, RefererPerHop) {
  TransferRequest request;
  request.referer = Text("http://a.test/notes/?id=7");
  Script script({"/two", "http://b.test/three", "http://a.test/four"});
  walk("http://a.test/one", script, request);
  std::vector<std::string> sent;
  for (const Hop& hop : script.asked) sent.push_back(hop.referer);
  EXPECT_EQ(sent,
            (std::vector<std::string>{"http://a.test/notes/?id=7", "http://a.test/notes/?id=7",
                                      "http://a.test/", "http://a.test/notes/?id=7"}));
}

// A refused redirect is never asked for: the walk ends with the redirect's own head.
TEST(TransferWalk, RefusesWhatTheSecureRuleOrTheSchemesForbid) {
  struct Case {
    const char* first;
    const char* location;
    const char* error;
  };
  const Case cases[] = {
      {"https://a.test/f", "http://a.test/f", "redirect from https to http refused"},
      {"https://a.test/f", "HTTP://b.test/", "redirect from https to http refused"},
      {"https://a.test/f", "ftp://a.test/f", "redirect from https to ftp refused"},
      {"http://a.test/f", "ftp://a.test/f", "redirect from http to ftp refused"},
      {"http://a.test/f", "file:///etc/passwd", "redirect from http to file refused"},
      {"http://a.test/f", "http://", "redirect from http to http refused"},
  };
  for (const Case& c : cases) {
    Script script({c.location});
    const TransferOutcome out = walk(c.first, script);
    EXPECT_EQ(out.result, TransferResult::refused) << c.location;
    EXPECT_EQ(out.error, c.error) << c.location;
    EXPECT_EQ(out.head.status, 302) << c.location;
    EXPECT_EQ(script.asked.size(), 1u) << c.location;
  }
}

// At most maxRedirects redirects, never more than ten: one more ends the walk as failed.
TEST(TransferWalk, EndsAfterItsBoundOfRedirects) {
  struct Case {
    std::int32_t maxRedirects;
    std::size_t asked;
    const char* error;
  };
  const Case cases[] = {
      {0, 1, "more than 0 redirects"},    {-3, 1, "more than 0 redirects"},
      {2, 3, "more than 2 redirects"},    {10, 11, "more than 10 redirects"},
      {50, 11, "more than 10 redirects"},
  };
  for (const Case& c : cases) {
    TransferRequest request;
    request.maxRedirects = c.maxRedirects;
    Script script({"/again"}, true);
    const TransferOutcome out = walk("http://a.test/f", script, request);
    EXPECT_EQ(out.result, TransferResult::failed) << c.maxRedirects;
    EXPECT_EQ(out.error, c.error) << c.maxRedirects;
    EXPECT_EQ(script.asked.size(), c.asked) << c.maxRedirects;
  }
  // Within the bound the last answer stands.
  TransferRequest two;
  two.maxRedirects = 2;
  Script script({"/a", "/b"});
  EXPECT_EQ(walk("http://a.test/f", script, two).result, TransferResult::complete);
}

// An exchange that reports no Location (a cancel, a timeout, a redirect without one) ends
// the walk with its own outcome.
TEST(TransferWalk, AnExchangeWithoutALocationEndsTheWalk) {
  int calls = 0;
  const TransferOutcome out =
      walkRedirects(TransferRequest{}, parseWireUrl("http://a.test/f"), [&calls](const Hop&) {
        ++calls;
        HopEnd end;
        end.outcome.head.status = 302;
        end.outcome.result = TransferResult::cancelled;
        end.outcome.error = "cancelled";
        return end;
      });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out.result, TransferResult::cancelled);
  EXPECT_EQ(out.head.status, 302);
}

}  // namespace
}  // namespace zemvo::platform
