// The reading of a transfer's answer head (platform/transfer_internal.h), line by line as
// both platform sides feed it, without a network: repeated and unreadable headers.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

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

}  // namespace
}  // namespace zemvo::platform
