#include "wire/cookies.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zemvo {
namespace {

std::string str(const Text& t) { return std::string(t.view()); }

struct MergeRow {
  const char* cookies;
  const char* responseCookies;
  const char* merged;                // the result, and what cookies holds afterwards
  const char* responseCookiesAfter;  // responseCookies without its spaces
};

void PrintTo(const MergeRow& row, std::ostream* os) {
  *os << '"' << row.cookies << "\" + \"" << row.responseCookies << '"';
}

class MergeCookies : public ::testing::TestWithParam<MergeRow> {};

TEST_P(MergeCookies, MergesAndWritesBothVariables) {
  const MergeRow& row = GetParam();
  Text cookies(row.cookies);
  Text responseCookies(row.responseCookies);
  const Text result = mergeCookies(cookies, responseCookies);
  EXPECT_EQ(str(result), row.merged);
  EXPECT_EQ(str(cookies), row.merged);
  EXPECT_EQ(str(responseCookies), row.responseCookiesAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeCookies,
    ::testing::Values(
        // The response's value wins and comes first; request-only cookies follow.
        MergeRow{"a=1; b=2", "b=3", "b=3; a=1", "b=3"},
        // A deleted cookie goes, and the request's value of that name does not come back.
        MergeRow{"a=1", "a=deleted; c=3", "c=3", "a=deleted;c=3"},
        // Exact repeats go; different values of one name in the response both stay.
        MergeRow{"", "x=1; x=1; x=2", "x=1; x=2", "x=1;x=1;x=2"},
        // Of two request items with one name only the first is taken.
        MergeRow{"a=1; a=2", "", "a=1", ""},
        // Names, values and the "=deleted" test are exact in letter case.
        MergeRow{"", "a=DELETED", "a=DELETED", "a=DELETED"},
        MergeRow{"A=1", "a=2", "a=2; A=1", "a=2"},
        // An empty item (a Set-Cookie line without ';') stays as an empty piece.
        MergeRow{"", "a=1; ; b=2", "a=1; ; b=2", "a=1;;b=2"},
        MergeRow{"a=1;;b=2", "", "a=1; ; b=2", ""}, MergeRow{"", "", "", ""},
        // Every space goes, inside values too, full-width spaces (A1 A1) included.
        MergeRow{" k = v w ; z=\xA1\xA1"
                 "9",
                 "", "k=vw; z=9", ""},
        // Only deleted cookies leave nothing.
        MergeRow{"", "a=deleted; b=deleted", "", "a=deleted;b=deleted"},
        // An item without '=' is all name.
        MergeRow{"flag; a=1", "flag", "flag; a=1", "flag"}));

TEST(CookieName, IsTheTrimmedTextBeforeTheFirstEquals) {
  EXPECT_EQ(str(cookieName(" sid =a=b")), "sid");
  EXPECT_EQ(str(cookieName(" flag ")), "flag");
  EXPECT_EQ(str(cookieName("=v")), "");
  EXPECT_EQ(str(cookieName("")), "");
}

TEST(HasCookieNamed, ComparesNamesExactly) {
  const TextArray items{"a=1", " B =2", "c"};
  EXPECT_TRUE(hasCookieNamed(items, "B"));
  EXPECT_TRUE(hasCookieNamed(items, "c"));
  EXPECT_FALSE(hasCookieNamed(items, "b"));
  EXPECT_FALSE(hasCookieNamed(items, "1"));
  EXPECT_FALSE(hasCookieNamed(TextArray{}, ""));
}

TEST(DedupeJoin, KeepsFirstOccurrencesInTheirPlace) {
  EXPECT_EQ(str(dedupeJoin("b, a, b, c, a", ", ")), "b, a, c");
  EXPECT_EQ(str(dedupeJoin("x", ", ")), "x");
  EXPECT_EQ(str(dedupeJoin("", ", ")), "");
  // Repeats are exact: letter case and an empty piece count.
  EXPECT_EQ(str(dedupeJoin("A;a;;A;", ";")), "A;a;");
}

TEST(FindInTextArray, GivesTheFirstEqualIndexOrMinusOne) {
  const TextArray items{"a", "", "b", "a"};
  EXPECT_EQ(findInTextArray(items, "a"), 1);
  EXPECT_EQ(findInTextArray(items, Text()), 2);
  EXPECT_EQ(findInTextArray(items, "b"), 3);
  EXPECT_EQ(findInTextArray(items, "A"), -1);
  EXPECT_EQ(findInTextArray(TextArray{}, "a"), -1);
}

}  // namespace
}  // namespace zemvo
