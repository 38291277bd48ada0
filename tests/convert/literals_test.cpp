// The system's own Chinese texts: each literal written as code page 936 byte escapes must
// hold the bytes of the UTF-8 text in the comment beside it. The table is collected from the
// sources at build time (extract_literals.py); utf8ToCp936 does the conversion on the target,
// so the check runs on both platforms' tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/convert.h"

namespace zemvo {
namespace {

struct Literal {
  const char* where;
  const char* cp936;  // the literal's bytes of 0x80 and above, as two-byte characters
  const char* utf8;   // the comment's non-ASCII characters
  const char* error;  // what the collector found wrong with the literal itself, or ""
};

// A vector, so that a tree without such literals still builds.
const std::vector<Literal> kLiterals = {
#include "literals_table.inc"
};

TEST(ChineseLiterals, HoldTheCodePage936BytesOfTheirComment) {
  for (const Literal& literal : kLiterals) {
    SCOPED_TRACE(literal.where);
    EXPECT_STREQ(literal.error, "");
    const Text converted = utf8ToCp936(Bytes(std::string(literal.utf8)));
    EXPECT_EQ(converted.view(), std::string(literal.cp936));
  }
}

}  // namespace
}  // namespace zemvo
