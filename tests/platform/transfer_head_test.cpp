// The reading of a transfer's answer head (platform/transfer_internal.h), line by line as
// both platform sides feed it, without a network: repeated and unreadable headers, the
// Content-Encoding that refuses an answer, and the FTP replies that turn a client away.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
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

TEST(TransferHead, RefusedRedirectNamesBothSchemes) {
  EXPECT_EQ(transfer_detail::redirectRefusedError("https://a/x", "http://b/y"),
            "redirect from https to http refused");
  EXPECT_EQ(transfer_detail::redirectRefusedError("HTTPS://a/x", "ftp://b/y"),
            "redirect from https to ftp refused");
  EXPECT_EQ(transfer_detail::redirectRefusedError("https://a/x", "mailto"),
            "redirect from https to ? refused");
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

}  // namespace
}  // namespace zemvo::platform
