// Versions as dotted numbers: when a notice is an update, and when a program's signed version
// is the one the notice promised.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "check/release_notice.h"
#include "text/version_number.h"

namespace zemvo {
namespace {

TEST(DottedVersion, ComparesPartsAsNumbersWithMissingPartsZero) {
  struct Case {
    const char *a, *b;
    std::optional<int> order;  // nullopt: not both dotted numbers
    bool same;
  };
  const std::vector<Case> cases{
      {"1.2", "1.2.0", 0, true},
      {"01.2", "1.2", 0, true},
      {"1.10", "1.9", 1, false},
      {"2", "10", -1, false},
      {"1.2.3", "1.2", 1, false},
      {"0.0", "0", 0, true},
      {"99999999999999999999.1", "99999999999999999999.0", 1, false},
      // Not dotted numbers: the same bytes only.
      {"1.2 ", "1.2", std::nullopt, false},
      {"1..2", "1.0.2", std::nullopt, false},
      {"1.", "1", std::nullopt, false},
      {".1", "0.1", std::nullopt, false},
      {"-1", "1", std::nullopt, false},
      {"1.2b", "1.2b", std::nullopt, true},
      {"\xB0\xE6" /* a two-byte character */, "\xB0\xE6", std::nullopt, true},
      {"", "", std::nullopt, true},
      {"", "0", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(compareDottedVersions(Text(c.a), Text(c.b)), c.order);
    if (c.order) {
      EXPECT_EQ(compareDottedVersions(Text(c.b), Text(c.a)), -*c.order);
    }
    EXPECT_EQ(sameVersion(Text(c.a), Text(c.b)), c.same);
  }
}

TEST(ReleaseDecision, AnOlderReleaseIsNoUpdate) {
  struct Case {
    const char *status, *installed, *release;
    ReleaseDecision decision;
  };
  const std::vector<Case> cases{
      {"0", "2.0.0", "2.0.1", ReleaseDecision::update},
      {"0", "2.0.1", "2.0.1", ReleaseDecision::nothing},
      // A rollback notice.
      {"0", "3.0", "2.0.1", ReleaseDecision::nothing},
      {"0", "1.10", "1.9", ReleaseDecision::nothing},
      {"0", "1.9", "1.10", ReleaseDecision::update},
      // Where either is no dotted number, versions that differ are an update.
      {"0", "3.0 beta", "2.0", ReleaseDecision::update},
      {"0", "3.0", "2.0-rc", ReleaseDecision::update},
      {"0", "", "1.0", ReleaseDecision::update},
      // Written otherwise, the same version still differs.
      {"0", "2.00", "2.0", ReleaseDecision::update},
      {"1", "3.0", "2.0", ReleaseDecision::suspended},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decideRelease(Text(c.status), Text(c.installed), Text(c.release)), c.decision)
        << c.installed << " -> " << c.release;
  }
}

}  // namespace
}  // namespace zemvo
