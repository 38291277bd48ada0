// The reading of a transfer's answer head (platform/transfer_internal.h), line by line as
// both platform sides feed it, without a network: repeated and unreadable headers, the
// Content-Encoding that refuses an answer, the Location and the body's rule, and the FTP
// replies: those that turn a client away, SIZE's, the login, the range and its head.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ftp_passive.h"
#include "platform/transfer_internal.h"

namespace zemvo::platform {
namespace {

using transfer_detail::readHeaderLine;
using transfer_detail::readStatusLine;
using transfer_detail::settleHttpHead;

TransferHead headOf(const std::vector<std::string_view>& lines, const TransferRequest& request) {
  TransferHead head;
  for (const std::string_view line : lines) {
    if (!readStatusLine(line, head)) readHeaderLine(line, head, 0);
  }
  settleHttpHead(head, request);
  return head;
}

// A later Content-Range replaces an earlier one wholly, so the total always lies beyond the
// range's last byte; a 206 whose range would run past that total is no partial answer.
TEST(TransferHead, ALaterContentRangeReplacesTheEarlierOneWholly) {
  TransferRequest request;
  request.offset = 0;
  request.length = 21;
  struct Case {
    std::vector<std::string_view> lines;
    std::int64_t first, last, total;
    bool partial;
  };
  const Case cases[] = {
      {{"HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-20/100"}, 0, 20, 100, true},
      // The total of the first and the range of the second made a 21-byte range of a
      // 10-byte file that counted as the range asked for.
      {{"HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-5/10",
        "Content-Range: bytes 0-20/*"},
       0,
       20,
       -1,
       true},
      {{"HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-20/*",
        "Content-Range: bytes 0-5/10"},
       0,
       5,
       10,
       false},
      // An unreadable one after a good one leaves nothing of the good one.
      {{"HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-20/100", "Content-Range: x"},
       -2,
       -1,
       -1,
       false},
  };
  for (const Case& c : cases) {
    const TransferHead head = headOf(c.lines, request);
    EXPECT_EQ(head.rangeFirst, c.first) << c.lines.back();
    EXPECT_EQ(head.rangeLast, c.last) << c.lines.back();
    EXPECT_EQ(head.totalSize, c.total) << c.lines.back();
    EXPECT_EQ(head.partial, c.partial) << c.lines.back();
  }
}

// Only an encoding other than identity refuses an answer; the header's name and the value
// "identity" in any case, and other headers, do not.
TEST(TransferHead, ContentEncodingOtherThanIdentity) {
  struct Case {
    std::string_view line;
    std::string encoding;
  };
  const Case cases[] = {
      {"Content-Encoding: gzip", "gzip"},
      {"content-encoding:br ", "br"},
      {"CONTENT-ENCODING: gzip, deflate", "gzip, deflate"},
      {"Content-Encoding: identity", ""},
      {"Content-Encoding: IDENTITY", ""},
      {"Content-Encoding:", ""},
      {"Transfer-Encoding: chunked", ""},
      {"X-Content-Encoding: gzip", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transfer_detail::contentEncodingOf(c.line), c.encoding) << c.line;
  }
  EXPECT_EQ(transfer_detail::encodedAnswerError("gzip"),
            "the server sent a compressed answer (Content-Encoding: gzip)");
}

// The replies real servers give for a connection too many (vsftpd, pure-ftpd: 421; proftpd:
// 530 with a text about the maximum of clients), told from an ordinary refused login.
TEST(TransferHead, FtpRepliesThatTurnAClientAway) {
  struct Case {
    std::string_view reply;
    std::int32_t code;
    bool tooMany;
    std::string error;
  };
  const Case cases[] = {
      {"421 There are too many connections from your internet address.", 421, true,
       "FTP 421 There are too many connections from your internet address."},
      {"421 Too many users", 421, true, "FTP 421 Too many users"},
      {"220-Welcome\r\n220-to the mirror\r\n421 Service not available\r\n", 421, true,
       "FTP 421 Service not available"},
      {"530 Sorry, the maximum number of clients (3) from your host are already connected.", 530,
       true,
       "FTP 530 Sorry, the maximum number of clients (3) from your host are already connected."},
      {"530 Too many connections (3) from this IP", 530, true,
       "FTP 530 Too many connections (3) from this IP"},
      {"530 Login incorrect.", 530, false, "FTP 530 Login incorrect."},
      {"530 Too many failed attempts", 530, false, "FTP 530 Too many failed attempts"},
      {"451 Restart not permitted, try again.", 451, false,
       "FTP 451 Restart not permitted, try again."},
      {"no code here", 0, false, "FTP 0"},
  };
  for (const Case& c : cases) {
    const transfer_detail::FtpReply reply = transfer_detail::readFtpReply(c.reply);
    EXPECT_EQ(reply.code, c.code) << c.reply;
    EXPECT_EQ(reply.tooManyConnections, c.tooMany) << c.reply;
    EXPECT_EQ(transfer_detail::ftpReplyError(reply), c.error) << c.reply;
  }
}

// The data port of a passive reply; the address a PASV reply names is never read.
TEST(TransferHead, FtpPassiveReplyGivesItsPort) {
  struct Case {
    std::string_view reply;
    std::int32_t port;
  };
  const Case cases[] = {
      {"229 Entering Extended Passive Mode (|||6446|)", 6446},
      {"229 Entering extended passive mode (!!!65535!)\r\n", 65535},
      {"227 Entering Passive Mode (127,0,0,2,25,46).", 25 * 256 + 46},
      {"227 Entering Passive Mode 10,0,0,1,200,1", 200 * 256 + 1},
      {"227-first line\r\n227 Entering Passive Mode (1,2,3,4,0,21)\r\n", 21},
      {"229 Entering Extended Passive Mode (|||0|)", 0},
      {"229 Entering Extended Passive Mode (|||65536|)", 0},
      {"229 Entering Extended Passive Mode (|||99999999999999999999|)", 0},
      {"229 Entering Extended Passive Mode (||6446|)", 0},
      {"229 Entering Extended Passive Mode (|||6446)", 0},
      {"227 Entering Passive Mode (127,0,0,1,256,1)", 0},
      {"227 Entering Passive Mode (127,0,0,1,25)", 0},
      {"227 Entering Passive Mode (1,2,3,4,0,0)", 0},
      {"502 EPSV not implemented.", 0},
      {"229 (|||6446|)", 6446},
      {"2296 (|||6446|)", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transfer_detail::passivePort(c.reply), c.port) << c.reply;
  }
}

// Across origins only the referer's origin goes on; its path and query stay with the first one.
TEST(TransferHead, RefererAfterARedirect) {
  struct Case {
    std::string referer, first, target, sent;
  };
  const std::vector<Case> cases{
      {"http://a.test/dir/", "http://a.test/dir/f", "http://A.test:80/other?q",
       "http://a.test/dir/"},
      {"http://a.test/dir/", "http://a.test/dir/f", "http://b.test/f", "http://a.test/"},
      {"http://a.test/dir/", "http://a.test/dir/f", "http://a.test:8080/f", "http://a.test/"},
      {"http://a.test/dir/", "http://a.test/dir/f", "https://a.test/f", "http://a.test/"},
      {"HTTPS://Files.A.test:8443/d/?k=1", "https://files.a.test:8443/d/f", "https://b.test/f",
       "https://files.a.test:8443/"},
      {"https://a.test:443/d/", "https://a.test/d/f", "https://b.test/f", "https://a.test/"},
      {"http://[::1]:8080/d/", "http://[::1]:8080/d/f", "http://b.test/f", "http://[::1]:8080/"},
      {"ftp://a.test/pub/", "ftp://a.test/pub/f", "http://b.test/f", "ftp://a.test/"},
      // A referer without an origin is not sent to another server at all.
      {"see the notes", "http://a.test/f", "http://b.test/f", ""},
      {"", "http://a.test/f", "http://b.test/f", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transfer_detail::refererFor(c.referer, transfer_detail::parseWireUrl(c.first),
                                          transfer_detail::parseWireUrl(c.target)),
              c.sent)
        << c.referer << " -> " << c.target;
  }
}

// The head as a back end reads it line by line: the Location and the encoding belong to the
// answer whose status line came last, and the empty line of a final answer settles it.
TEST(TransferHead, AnswerHeadLineByLine) {
  TransferRequest request;
  request.offset = 10;
  request.length = 5;
  transfer_detail::AnswerHead answer(request);
  answer.head.finalUrl = "http://b.test/f";
  for (const std::string_view line :
       {"HTTP/1.1 100 Continue", "Location: /not-this", "Content-Encoding: gzip", "",
        "HTTP/1.1 206 Partial Content", "Content-Range: bytes 10-14/100", "Content-Length: 5"}) {
    answer.readLine(line, 0);
  }
  EXPECT_FALSE(answer.ended);
  EXPECT_TRUE(answer.location.empty());
  EXPECT_TRUE(answer.encoding.empty());
  answer.readLine("", 0);
  EXPECT_TRUE(answer.ended);
  EXPECT_TRUE(answer.head.partial);
  // A chunked body's trailer after the head changes nothing of it.
  for (const std::string_view line : {"Content-Range: bytes 0-4/100", "Location: /x", ""}) {
    answer.readLine(line, 0);
  }
  EXPECT_TRUE(answer.head.partial);
  EXPECT_EQ(answer.head.rangeFirst, 10);
  EXPECT_TRUE(answer.location.empty());
  EXPECT_EQ(answer.head.finalUrl, "http://b.test/f");
  EXPECT_EQ(transfer_detail::bodyRule(answer), transfer_detail::BodyRule::deliver);

  struct Case {
    std::vector<std::string_view> lines;
    std::string location, redirect;
    transfer_detail::BodyRule rule;
  };
  using transfer_detail::BodyRule;
  const Case cases[] = {
      {{"HTTP/1.1 302 Found", "location:\t /x y ", ""}, "/x y", "/x y", BodyRule::statusError},
      {{"HTTP/1.1 307 Temporary Redirect", "LOCATION: a", "Location: b", ""},
       "b",
       "b",
       BodyRule::statusError},
      {{"HTTP/1.1 201 Created", "Location: /made", ""}, "/made", "", BodyRule::deliver},
      {{"HTTP/1.1 304 Not Modified", "Location: /x", ""}, "/x", "", BodyRule::statusError},
      {{"HTTP/1.1 301 Moved", "Content-Location: /x", "X-Location: /y", ""},
       "",
       "",
       BodyRule::statusError},
      {{"HTTP/1.1 200 OK", "Content-Encoding: br", ""}, "", "", BodyRule::encoded},
      {{"HTTP/1.1 404 Not Found", "Content-Encoding: br", ""}, "", "", BodyRule::statusError},
      {{"HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-4/100", ""},
       "",
       "",
       BodyRule::wrongRange},
  };
  for (const Case& c : cases) {
    transfer_detail::AnswerHead head(request);
    for (const std::string_view line : c.lines) head.readLine(line, 0);
    EXPECT_EQ(head.location, c.location) << c.lines[1];
    EXPECT_EQ(head.redirectLocation(), c.redirect) << c.lines[1];
    EXPECT_EQ(transfer_detail::bodyRule(head), c.rule) << c.lines[1];
  }
}

// What an FTP session's replies tell: the size of a SIZE reply, and the two refusals the
// engine acts on.
TEST(TransferHead, FtpSizeAndTheRefusalsTheEngineActsOn) {
  const std::pair<std::string_view, std::int64_t> sizes[] = {
      {"213 1048576", 1048576},        {"213 0\r\n", 0},  {"213-Status\r\n213 77\r\n", 77},
      {"213 20260103120000x", -1},     {"213 12 34", -1}, {"213 -5", -1},
      {"213 1234567890123456789", -1}, {"213", -1},       {"550 1048576", -1},
  };
  for (const auto& [reply, size] : sizes) {
    EXPECT_EQ(transfer_detail::ftpSizeOf(transfer_detail::readFtpReply(reply)), size) << reply;
  }

  TransferHead head;
  head.status = 550;
  using transfer_detail::ftpRefusal;
  const auto busy = ftpRefusal(transfer_detail::readFtpReply("421 Too many users"), false, 0, head);
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->tooManyConnections);
  EXPECT_EQ(busy->error, "FTP 421 Too many users");
  const auto noResume =
      ftpRefusal(transfer_detail::readFtpReply("550 Restart refused"), true, 4096, head);
  ASSERT_TRUE(noResume);
  EXPECT_TRUE(noResume->restartRefused);
  EXPECT_EQ(noResume->result, TransferResult::failed);
  EXPECT_EQ(noResume->head.status, 550);
  EXPECT_EQ(noResume->error, "FTP 550 Restart refused (the RETR after REST 4096)");
  // An ordinary refusal, or one after a REST 0, is the back end's to name.
  EXPECT_FALSE(ftpRefusal(transfer_detail::readFtpReply("550 No such file"), false, 0, head));
  EXPECT_FALSE(ftpRefusal(transfer_detail::readFtpReply("550 No such file"), true, 0, head));
}

// Who logs in, and the file's name: given values first, then the URL's own (decoded).
TEST(TransferHead, FtpLoginAndPath) {
  struct Case {
    const char* url;
    const char* user;
    const char* password;
    std::string sentUser, sentPassword, path;
  };
  const Case cases[] = {
      {"ftp://h.test/pub/f.bin", "", "", "anonymous", "anonymous@", "/pub/f.bin"},
      {"ftp://h.test/f", "", "me@example.org", "anonymous", "me@example.org", "/f"},
      {"ftp://h.test/f", "alice", "", "alice", "", "/f"},
      {"ftp://bob:s%40cret@h.test/a%20b?x", "", "", "bob", "s@cret", "/a b"},
      {"ftp://bob@h.test/f", "", "given", "bob", "", "/f"},
      {"ftp://bob:pw@h.test/f", "alice", "apw", "alice", "apw", "/f"},
  };
  for (const Case& c : cases) {
    TransferRequest request;
    request.ftpUser = Text(c.user);
    request.ftpPassword = Text(c.password);
    const auto url = transfer_detail::parseWireUrl(c.url);
    const transfer_detail::FtpLogin login = transfer_detail::ftpLogin(request, url);
    EXPECT_EQ(login.user, c.sentUser) << c.url;
    EXPECT_EQ(login.password, c.sentPassword) << c.url;
    EXPECT_EQ(transfer_detail::ftpPath(url), c.path) << c.url;
  }
}

// The range an FTP transfer asks for, and its head once REST has answered.
TEST(TransferHead, FtpHeadForTheRangeSent) {
  struct Case {
    std::int64_t offset, length, total;
    bool partial;
    std::int64_t bodyLength;
  };
  const Case cases[] = {
      {0, -1, 1000, false, 1000}, {0, -1, -1, false, -1},  {0, 100, 1000, true, 100},
      {300, -1, 1000, true, 700}, {300, 50, -1, true, 50}, {300, -1, -1, true, -1},
  };
  for (const Case& c : cases) {
    TransferRequest request;
    request.offset = c.offset;
    request.length = c.length;
    const transfer_detail::FtpRange binary = transfer_detail::ftpRangeOf(request);
    EXPECT_EQ(binary.offset, c.offset);
    EXPECT_EQ(binary.length, c.length);
    // TYPE A: always the whole file.
    request.ftpBinary = false;
    EXPECT_EQ(transfer_detail::ftpRangeOf(request).offset, 0);
    EXPECT_EQ(transfer_detail::ftpRangeOf(request).length, -1);
    TransferHead head;
    head.totalSize = c.total;
    transfer_detail::settleFtpHead(head, c.offset, c.length);
    EXPECT_TRUE(head.ftp);
    EXPECT_EQ(head.partial, c.partial) << c.offset << " " << c.length;
    EXPECT_EQ(head.bodyLength, c.bodyLength) << c.offset << " " << c.length;
  }
}

}  // namespace
}  // namespace zemvo::platform
