// The page request: one general routine that fetches a web resource over HTTP or HTTPS and
// returns its body, handing back the completed request headers, the cookies the response
// set, its redirect location and its raw header text through in/out arguments.
//
// Threads: runs wholly on its caller's thread and blocks it for the request; it keeps no
// state between calls. The in/out arguments must not be touched by others during the call.
// On a worker of platform/thread.h, stopThread ends a request under way promptly.
// Ownership: a null pointer is an absent argument; a given one is the caller's variable,
// written in place. The result is a new value owned by the caller.
// Failure: every failure yields the empty Bytes. When no connection could be set up (one of
// the three platform handles did not open) or the request was stopped, no argument changes.
// When the answer came but its body did not arrive whole (a reset, a failed read, less than
// its Content-Length), was longer than the body limit, or a redirect was refused because it
// would leave https, the result is the empty Bytes too, never a part of the body; the in/out
// arguments then hold what the last answer's head gave, as after any answer, and no "301"
// repetition follows.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "text/text.h"
#include "wire/proxy.h"

namespace zemvo {

// How many times successive "301" answers repeat the request before it gives up.
inline constexpr int kMaxMovedRepetitions = 10;

// The default body limit: 16 MiB, far above any release notice, far below what a 32-bit
// process can hold; a server that never stops sending is cut off there.
inline constexpr std::int32_t kNoticeBodyLimit = 16 * 1024 * 1024;

// The settings of every page request; change them before the first request (not
// thread-safe). deadline: the longest one request takes, repetitions included, whatever the
// server sends (a notice server trickling two bytes a second never meets the 30 s silence
// limit). Tests shorten it.
struct PageRequestSettings {
  std::chrono::milliseconds deadline{60000};
};
PageRequestSettings& pageRequestSettings();

// Why a page request gave no page. status: the last answer's HTTP status, 0 when no answer
// came. reason: one short English line for people, empty exactly when the answer came whole
// with a status below 400: "connection refused", "no such host", "timed out", "HTTP 404",
// "the answer was cut", "redirect from https to http refused", ... (the Windows build gives
// the same words with WinINet's code in brackets where WinINet gave one).
struct PageFailure {
  std::int32_t status = 0;
  std::string reason;
};

// method: 1 sends "POST", any other value "GET"; any value but 0 sends a body (postBytes,
// or postText when postBytes is empty). cookies and proxy: a given empty Text differs from
// an absent one (a given cookies switches the platform's cookie store off and receives the
// merged cookies; a given proxy opens the request in proxy mode). A response whose status
// line reads "HTTP/1.1 301 ... Moved" is followed by repeating the request, at most
// kMaxMovedRepetitions times; when that bound is reached the result is the empty Bytes. A
// request that went out over https is repeated only at an "https://" address: a location
// that would lead it to plain http (or to a URL without a scheme, which is read as http)
// ends it with the empty Bytes before anything is sent there.
// bodyLimit: the longest body taken; a longer one is not read on and gives the empty Bytes.
// The whole request, repetitions included, ends within the settings' deadline whatever the
// server sends: a server that trickles its answer gives the empty Bytes then ("timed out").
// failure: when given, receives why the request gave no page (PageFailure).
// access: how the request goes where proxy names no server for its scheme (absent, empty, or
// "http=" with nothing after it): direct, the system's proxy or a given one (wire/proxy.h).
Bytes requestPage(const Text& url, int method = 0, const Text& postText = {},
                  Text* cookies = nullptr, Text* responseCookies = nullptr, Text* headers = nullptr,
                  Text* location = nullptr, bool noRedirect = false, Bytes* postBytes = nullptr,
                  const Text* proxy = nullptr, Text* rawHeaders = nullptr,
                  std::int32_t bodyLimit = kNoticeBodyLimit, PageFailure* failure = nullptr,
                  const ProxyAccess& access = {});

}  // namespace zemvo
