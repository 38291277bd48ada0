// The engine's parts one by one, without a network: the segment plan, the retry policy, the
// rate budget and the lowest speed (on a driven clock), the "(N)" rule, the control file, the
// runs written into the file, the answer checks and the task's request, the redirect chain's
// end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "downloader/connection.h"
#include "downloader/connection_limit.h"
#include "downloader/control_file.h"
#include "downloader/rate_budget.h"
#include "downloader/redirect_memory.h"
#include "downloader/retry_policy.h"
#include "downloader/run_writer.h"
#include "downloader/segment_plan.h"
#include "downloader/speed_watch.h"
#include "downloader/target_name.h"
#include "downloader/task_request.h"
#include "tests/support/scratch_folder.h"

namespace zemvo::downloader {
namespace {

using std::chrono::milliseconds;

// Writes every byte a part may take, as its connection would.
void fill(SegmentPlan& plan, std::size_t part) {
  const std::int64_t n = plan.reserve(part, plan.remaining(part));
  plan.written(part, n);
}

TEST(SegmentPlan, CutsTheFileIntoEvenPartsAndCompletesWhenEachIsWritten) {
  SegmentPlan plan;
  plan.reset(1000, 4, 10);
  ASSERT_EQ(plan.partCount(), 4u);
  std::vector<std::size_t> parts;
  for (int id = 0; id < 4; ++id) parts.push_back(*plan.claim(id));
  EXPECT_EQ(plan.next(parts[0]), 0);
  EXPECT_EQ(plan.end(parts[3]), 1000);
  for (std::size_t part : parts) fill(plan, part);
  EXPECT_TRUE(plan.complete());
  EXPECT_EQ(plan.doneBytes(), 1000);
  EXPECT_EQ(plan.doneRanges(), (std::vector<ByteRange>{{0, 1000}}));
}

TEST(SegmentPlan, AFinishedConnectionTakesHalfOfTheLargestRemainingPart) {
  SegmentPlan plan;
  plan.reset(1000, 2, 10);
  const std::size_t a = *plan.claim(0);   // [0,500)
  const std::size_t b = *plan.claim(1);   // [500,1000)
  plan.written(b, plan.reserve(b, 100));  // b is slow: 100 bytes in
  fill(plan, a);
  const std::size_t stolen = *plan.claim(0);
  EXPECT_EQ(plan.next(stolen), 800);  // half of b's remaining [600,1000)
  EXPECT_EQ(plan.end(stolen), 1000);
  EXPECT_EQ(plan.end(b), 800);
  // b's owner now stops at 800: of 300 more bytes only 200 fit.
  EXPECT_EQ(plan.reserve(b, 300), 200);
}

TEST(SegmentPlan, APartWithLessThanHalfAShareLeftIsNotSplit) {
  // Its owner asked for it to its end: a split would lose the bytes already on their way.
  SegmentPlan plan;
  plan.reset(1000, 2, 10);
  const std::size_t a = *plan.claim(0);
  const std::size_t b = *plan.claim(1);
  plan.written(b, plan.reserve(b, 260));  // 240 left, under half of a 500-byte share
  fill(plan, a);
  EXPECT_FALSE(plan.claim(0));
  EXPECT_EQ(plan.end(b), 1000);
}

TEST(SegmentPlan, OnlyAPartBehindMostOfTheOthersIsSplit) {
  // Ten parts of 1000 bytes; the first is finished and its connection asks for more. The
  // bytes written of the other nine decide: a split only of a part that at least half of
  // the others are far ahead of, or, where each split costs a cut more (FTP), all of them.
  const struct {
    const char* label;
    std::vector<std::int64_t> written;  // parts 1 to 9
    bool split;
    bool splitLastOnly;
  } cases[] = {
      {"the others even, all far behind the first",
       {100, 100, 100, 100, 100, 100, 100, 100, 100},
       false,
       false},
      {"three finished, six even", {1000, 1000, 1000, 100, 100, 100, 100, 100, 100}, false, false},
      {"four finished, five even", {1000, 1000, 1000, 1000, 100, 100, 100, 100, 100}, true, false},
      {"one far behind the rest", {600, 600, 600, 600, 600, 600, 600, 600, 100}, true, true},
      {"two far behind the rest", {600, 600, 600, 600, 600, 600, 600, 100, 100}, true, false},
  };
  for (const auto& c : cases)
    for (const bool lastOnly : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (lastOnly ? ", only the last" : ""));
      SegmentPlan plan;
      plan.splitOnlyTheLast(lastOnly);
      plan.reset(10000, 10, 10);
      std::vector<std::size_t> parts;
      for (int id = 0; id < 10; ++id) parts.push_back(*plan.claim(id));
      fill(plan, parts[0]);
      for (std::size_t i = 0; i < c.written.size(); ++i) {
        plan.written(parts[i + 1], plan.reserve(parts[i + 1], c.written[i]));
      }
      const std::optional<std::size_t> taken = plan.claim(0);
      EXPECT_EQ(taken.has_value(), lastOnly ? c.splitLastOnly : c.split);
      if (!taken) continue;
      // Half of the part with the most left, and its owner stops where the taken half begins.
      EXPECT_EQ(plan.remaining(*taken), 450);
      const auto victim = std::find_if(parts.begin(), parts.end(), [&](std::size_t part) {
        return plan.end(part) == plan.next(*taken);
      });
      ASSERT_NE(victim, parts.end());
      EXPECT_EQ(plan.remaining(*victim), 450);
    }
}

TEST(SegmentPlan, TheFirstAnswersLeadIsAPartAndTheSharesStayEven) {
  const struct {
    std::int64_t lead;
    std::vector<ByteRange> parts;
  } cases[] = {
      // Shorter than a share: the rest of the first share, then the other three.
      {100, {{0, 100}, {100, 250}, {250, 500}, {500, 750}, {750, 1000}}},
      // Longer: the rest goes to the three other connections.
      {400, {{0, 400}, {400, 600}, {600, 800}, {800, 1000}}},
      // The rest of the first share under the minimum joins the next ones.
      {245, {{0, 245}, {245, 496}, {496, 748}, {748, 1000}}},
      // The whole file: one part.
      {1000, {{0, 1000}}},
      {4096, {{0, 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lead);
    SegmentPlan plan;
    plan.reset(1000, 4, 10, {}, true, c.lead);
    std::vector<ByteRange> parts;
    for (std::size_t i = 0; i < plan.partCount(); ++i) parts.push_back({plan.next(i), plan.end(i)});
    EXPECT_EQ(parts, c.parts);
    // The lead is the first answer's own: its connection claims it at byte 0.
    EXPECT_EQ(plan.claimAt(0, 0), std::optional<std::size_t>(0));
  }
  // A resume keeps to its gaps: no lead.
  SegmentPlan resume;
  resume.reset(1000, 4, 10, {{0, 500}}, true, 100);
  EXPECT_FALSE(resume.claimAt(0, 0));
}

TEST(SegmentPlan, FewerSharersTakeLargerRangesOfTheUnownedParts) {
  // Four parts of 250 bytes: a claim takes the parts that follow while it is under its share
  // of the bytes left, and no more than the share (three sharers: 333 bytes).
  for (const auto& [sharers, end] : {std::pair{0, 250}, {4, 250}, {3, 333}, {2, 500}, {1, 1000}}) {
    SCOPED_TRACE(sharers);
    SegmentPlan plan;
    plan.reset(1000, 4, 10);
    const std::size_t part = *plan.claim(0, sharers);
    EXPECT_EQ(plan.next(part), 0);
    EXPECT_EQ(plan.end(part), end);
    fill(plan, part);
    while (const auto next = plan.claim(1, sharers)) fill(plan, *next);
    EXPECT_TRUE(plan.complete());
    EXPECT_EQ(plan.doneRanges(), (std::vector<ByteRange>{{0, 1000}}));
  }
  // Never over an owned part, nor over one with bytes of its own: such a part heads a run of
  // its own.
  SegmentPlan plan;
  plan.reset(1000, 4, 10);
  const std::size_t a = *plan.claim(0);  // [0,250)
  const std::size_t b = *plan.claim(1);  // [250,500)
  const std::size_t c = *plan.claim(2);  // [500,750)
  plan.written(b, plan.reserve(b, 10));
  plan.release(b);  // [260,500) unowned, with bytes before it
  plan.written(c, plan.reserve(c, 100));
  plan.release(c);                          // [600,750) likewise
  const std::size_t d = *plan.claim(3, 1);  // the longer run: [600,750) and [750,1000)
  EXPECT_EQ(plan.next(d), 600);
  EXPECT_EQ(plan.end(d), 1000);
  const std::size_t e = *plan.claim(1, 1);  // what is left, up to the part with bytes
  EXPECT_EQ(plan.next(e), 260);
  EXPECT_EQ(plan.end(e), 500);
  fill(plan, a);
  fill(plan, e);
  // Nothing unowned is left: half of the largest remaining part, d's.
  const std::size_t f = *plan.claim(0, 1);
  EXPECT_EQ(plan.next(f), 800);
  EXPECT_EQ(plan.end(f), 1000);
  EXPECT_EQ(plan.end(d), 800);
}

TEST(SegmentPlan, UnderALimitAClaimStartsWhereTheLongestRunOfUnownedBytesBegins) {
  // Ten parts of 100 bytes; 0 fetched the first, 1 holds the second when the server turns
  // the others away. 0's share of the 900 bytes left is 450: it takes the run after 1's
  // part up to 650 and leaves the 50 bytes after it unowned. When 1 ends, its claim starts
  // at those 50 bytes, not at the larger part after them: four ranges fetch the file, and
  // none is left to be asked for on its own at the end.
  SegmentPlan plan;
  plan.reset(1000, 10, 10);
  const std::size_t lead = *plan.claim(0);
  const std::size_t second = *plan.claim(1);
  fill(plan, lead);
  const std::size_t first = *plan.claim(0, 2);
  EXPECT_EQ((ByteRange{plan.next(first), plan.end(first)}), (ByteRange{200, 650}));
  fill(plan, second);
  const std::size_t rest = *plan.claim(1, 2);
  EXPECT_EQ((ByteRange{plan.next(rest), plan.end(rest)}), (ByteRange{650, 1000}));
  EXPECT_EQ(plan.openParts(), 2u);  // the two claimed, nothing unowned
  // A part given back with bytes written heads its run: a claim (one connection granted)
  // goes on from its next byte over the untouched parts after it to the file's end, and the
  // smaller run before the owned part waits.
  SegmentPlan given;
  given.reset(1000, 10, 10);
  std::vector<std::size_t> parts;
  for (int id = 0; id < 10; ++id) parts.push_back(*given.claim(id));
  given.written(parts[3], given.reserve(parts[3], 30));
  for (const std::size_t i : {0, 1, 3, 4, 5, 6, 7, 8, 9}) given.release(parts[i]);
  const std::size_t taken = *given.claim(0, 1);
  EXPECT_EQ((ByteRange{given.next(taken), given.end(taken)}), (ByteRange{330, 1000}));
  // The unlimited plan keeps to its parts: the largest one, alone.
  SegmentPlan unlimited;
  unlimited.reset(1000, 10, 10);
  for (int id = 0; id < 10; ++id) parts[id] = *unlimited.claim(id);
  unlimited.written(parts[3], unlimited.reserve(parts[3], 30));
  for (const std::size_t i : {0, 1, 3, 4, 5, 6, 7, 8, 9}) unlimited.release(parts[i]);
  const std::size_t alone = *unlimited.claim(0);
  EXPECT_EQ((ByteRange{unlimited.next(alone), unlimited.end(alone)}), (ByteRange{0, 100}));
}

TEST(SegmentPlan, UnderALimitEachClaimsItsShareByItsPace) {
  // Six parts of 200 bytes; connections 0 and 1 took the first two. A second later the
  // server grants two connections: 0 has finished its 200 bytes, 1 has 150 of its own.
  const SegmentPlan::Clock::time_point start = SegmentPlan::Clock::now();
  const auto after = [&](std::int64_t milliseconds) {
    return start + std::chrono::milliseconds(milliseconds);
  };
  const auto planAtOneSecond = [&](SegmentPlan& plan) {
    plan.reset(1200, 6, 10);
    const std::size_t a = *plan.claim(0, 0, start);
    const std::size_t b = *plan.claim(1, 0, start);
    fill(plan, a);
    plan.written(b, plan.reserve(b, 150));
  };
  // By pace, 0 (200 bytes a second) gets 200/350 of the 850 bytes left, 1 (150) the rest: both
  // end together. The part is cut there, and the rest stays unowned.
  SegmentPlan paced;
  planAtOneSecond(paced);
  const std::size_t fast = *paced.claim(0, 2, after(1000));
  EXPECT_EQ(paced.next(fast), 400);
  EXPECT_EQ(paced.end(fast), 885);
  // Without a time (or a pace not yet known), the even share of the bytes left.
  SegmentPlan even;
  planAtOneSecond(even);
  const std::size_t half = *even.claim(0, 2);
  EXPECT_EQ(even.end(half), 825);
  // Pieces of 200 and a minimumSplit of 160: 1's running part has not yet brought half a
  // first-cut piece (two minimumSplit here), so its pace is not known.
  SegmentPlan early;
  early.reset(1200, 6, 160);
  const std::size_t a = *early.claim(0, 0, start);
  const std::size_t b = *early.claim(1, 0, start);
  fill(early, a);
  early.written(b, early.reserve(b, 150));
  EXPECT_EQ(early.end(*early.claim(0, 2, after(1000))), 825);
  // Whatever the cut, every byte is handed out once.
  for (SegmentPlan* plan : {&paced, &even, &early}) {
    while (const auto next = plan->claim(1, 2, after(2000))) fill(*plan, *next);
    for (std::size_t i = 0; i < plan->partCount(); ++i) fill(*plan, i);
    EXPECT_TRUE(plan->complete());
    EXPECT_EQ(plan->doneRanges(), (std::vector<ByteRange>{{0, 1200}}));
  }
}

TEST(SegmentPlan, NeverSplitsBelowTheMinimumNorAnUnsplittablePlan) {
  SegmentPlan small;
  small.reset(100, 1, 40);
  const std::size_t only = *small.claim(0);
  small.written(only, small.reserve(only, 30));
  EXPECT_FALSE(small.claim(1));  // 70 left, two halves of 35 < 40

  SegmentPlan whole;
  whole.reset(1000, 4, 10, {}, false);
  EXPECT_EQ(whole.partCount(), 1u);
  ASSERT_TRUE(whole.claim(0));
  EXPECT_FALSE(whole.claim(1));
}

TEST(SegmentPlan, AReleasedPartGoesBackFromItsLastWrittenByteOrFromItsStart) {
  SegmentPlan plan;
  plan.reset(1000, 1, 10);
  const std::size_t part = *plan.claim(0);
  plan.reserve(part, 300);
  plan.written(part, 200);  // 100 reserved but never written
  plan.release(part);
  EXPECT_EQ(*plan.claim(1), part);
  EXPECT_EQ(plan.next(part), 200);
  plan.release(part, true);
  EXPECT_EQ(plan.next(part), 0);
  EXPECT_EQ(plan.doneBytes(), 0);
}

TEST(SegmentPlan, AResumeFetchesOnlyTheGaps) {
  SegmentPlan plan;
  plan.reset(1000, 2, 10, {{0, 300}, {600, 700}});
  EXPECT_EQ(plan.doneBytes(), 400);
  std::int64_t missing = 0;
  while (auto part = plan.claim(0)) {
    EXPECT_TRUE((plan.next(*part) >= 300 && plan.end(*part) <= 600) ||
                (plan.next(*part) >= 700 && plan.end(*part) <= 1000));
    missing += plan.remaining(*part);
    fill(plan, *part);
  }
  EXPECT_EQ(missing, 600);
  EXPECT_TRUE(plan.complete());
}

TEST(SegmentPlan, TheFirstCutFollowsTheGapsWithoutTinyPieces) {
  // Two gaps of 100 and 190 bytes, four connections, pieces of at least 100: the gaps alone.
  SegmentPlan gaps;
  gaps.reset(1000, 4, 100, {{0, 300}, {400, 410}, {600, 1000}});
  EXPECT_EQ(gaps.openParts(), 2u);
  // A gap larger than a part is cut for the idle connections, in even pieces.
  SegmentPlan wide;
  wide.reset(1000, 4, 10, {{0, 100}, {900, 1000}});
  ASSERT_EQ(wide.openParts(), 4u);
  while (auto part = wide.claim(0)) {
    EXPECT_EQ(wide.remaining(*part), 200);
    fill(wide, *part);
  }
  EXPECT_TRUE(wide.complete());
}

TEST(SegmentPlan, AnUnknownSizeIsOneOpenPartClosedWhenItsTransferEnds) {
  SegmentPlan plan;
  plan.reset(-1, 4, 10);
  const std::size_t part = *plan.claim(0);
  EXPECT_FALSE(plan.claim(1));
  plan.written(part, plan.reserve(part, 1234));
  EXPECT_FALSE(plan.complete());
  plan.closeOpenPart(part);
  EXPECT_TRUE(plan.complete());
  EXPECT_EQ(plan.total(), 1234);
}

TEST(RetryPolicy, EachConnectionCountsItsTriesAndProgressAnywhereStartsThemAgain) {
  RetryPolicy policy({2, milliseconds(5000), milliseconds(60000)}, 6);
  EXPECT_EQ(policy.afterFailure(0, 0, -1), milliseconds(5000));
  EXPECT_EQ(policy.afterFailure(0, 500, -1), milliseconds(5000));
  // Six connections refused together spend one try each, not the budget.
  for (std::int32_t connection = 1; connection < 6; ++connection) {
    EXPECT_EQ(policy.afterFailure(connection, 503, -1), milliseconds(5000)) << connection;
  }
  // Bytes on another connection start connection 0's count again.
  policy.afterProgress();
  EXPECT_EQ(policy.afterFailure(0, 0, -1), milliseconds(5000));
  EXPECT_EQ(policy.afterFailure(0, 0, -1), milliseconds(5000));
  EXPECT_FALSE(policy.afterFailure(0, 0, -1));
  EXPECT_EQ(policy.afterFailure(1, 0, -1), milliseconds(5000));  // its own second try
}

// Permanent failures are counted for the task, across its connections: the third ends it
// however many tries are left; progress starts that count again too.
TEST(RetryPolicy, APermanentFailureEndsTheTaskAtItsThirdTry) {
  RetryPolicy policy({999, milliseconds(5000), milliseconds(60000), 3}, 4);
  EXPECT_EQ(policy.afterFailure(0, 404, -1, true), milliseconds(5000));
  EXPECT_EQ(policy.afterFailure(1, 404, -1, true), milliseconds(5000));
  EXPECT_EQ(policy.afterFailure(2, 503, -1), milliseconds(5000));  // waiting mends it
  EXPECT_FALSE(policy.afterFailure(3, 404, -1, true));
  policy.afterProgress();
  EXPECT_EQ(policy.afterFailure(0, 0, -1, true), milliseconds(5000));
}

TEST(RetryPolicy, RetryAfterOf503And429IsHonouredUpToTheCap) {
  RetryPolicy policy({999, milliseconds(5000), milliseconds(60000)}, 1);
  EXPECT_EQ(policy.afterFailure(0, 503, 2), milliseconds(2000));
  EXPECT_EQ(policy.afterFailure(0, 429, 0), milliseconds(0));
  EXPECT_EQ(policy.afterFailure(0, 503, 3600), milliseconds(60000));
  EXPECT_EQ(policy.afterFailure(0, 500, 2), milliseconds(5000));  // only 503 and 429
  EXPECT_EQ(policy.afterFailure(0, 503, -1), milliseconds(5000));
}

TEST(ConnectionLimit, AConnectionTurnedAwayLowersTheCountNeverBelowOne) {
  using Clock = ConnectionLimit::Clock;
  const Clock::time_point t0 = Clock::now();
  ConnectionLimit limit(4, milliseconds(1000));
  for (int i = 0; i < 4; ++i) limit.takeSlot();
  platform::TransferOutcome busy;
  busy.head.status = 503;
  // A 503 before the server answered the task at all: the server is down, a failed try.
  EXPECT_FALSE(limit.turnedAway(busy, limit.sight(), t0));
  // Once the first answer was accepted (its body dropped: nothing is under way), a 503 on an
  // extra connection is one too many, whether or not the others' heads came before it.
  limit.firstAnswerAccepted();
  EXPECT_TRUE(limit.turnedAway(busy, limit.sight(), t0));
  EXPECT_EQ(limit.allowed(), 3);
  EXPECT_FALSE(limit.slotFree());  // the slot given back is not free again at once
  platform::TransferOutcome ftp;
  ftp.head.ftp = true;
  ftp.head.status = 421;
  ftp.tooManyConnections = true;
  EXPECT_TRUE(limit.turnedAway(ftp, limit.sight(), t0));
  EXPECT_TRUE(limit.turnedAway(ftp, limit.sight(), t0));
  EXPECT_EQ(limit.allowed(), 1);
  // The last connection: an ordinary failed try when nothing else of the task was served.
  EXPECT_FALSE(limit.turnedAway(ftp, limit.sight(), t0));
  EXPECT_EQ(limit.allowed(), 1);
  // One more after a while without refusals; a rise turned away doubles the wait.
  EXPECT_FALSE(limit.afterPart(t0 + milliseconds(999)));
  EXPECT_TRUE(limit.afterPart(t0 + milliseconds(1000)));
  EXPECT_TRUE(limit.slotFree());
  limit.takeSlot();
  EXPECT_TRUE(limit.turnedAway(ftp, limit.sight(), t0 + milliseconds(1100)));
  EXPECT_FALSE(limit.afterPart(t0 + milliseconds(3000)));
  EXPECT_TRUE(limit.afterPart(t0 + milliseconds(3100)));
  // Never above where it began.
  for (int i = 2; i <= 8; ++i) limit.afterPart(t0 + std::chrono::hours(i));
  EXPECT_EQ(limit.allowed(), 4);
}

// The last connection holding a slot, turned away while another answer of the task was under
// way (the other has ended since), asks again at once: its slot is free again and the count
// stays.
TEST(ConnectionLimit, TheLastConnectionTurnedAwayWhileAnotherWasServedAsksAgain) {
  using Clock = ConnectionLimit::Clock;
  const Clock::time_point t0 = Clock::now();
  platform::TransferOutcome busy;
  busy.head.status = 429;
  const struct {
    const char* label;
    bool underWayAtSend;  // the other answer had started before the request went out
  } cases[] = {{"already under way", true}, {"started after the request", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ConnectionLimit limit(2, milliseconds(1000));
    limit.firstAnswerAccepted();
    limit.takeSlot();
    if (c.underWayAtSend) limit.answerStarted();
    const ConnectionLimit::Sight sent = limit.sight();
    if (!c.underWayAtSend) limit.answerStarted();
    limit.answerEnded();  // the other one ended and left
    EXPECT_TRUE(limit.turnedAway(busy, sent, t0));
    EXPECT_EQ(limit.allowed(), 2);
    EXPECT_TRUE(limit.slotFree());
    // Turned away again with nothing else served meanwhile: a failed try.
    limit.takeSlot();
    EXPECT_FALSE(limit.turnedAway(busy, limit.sight(), t0));
  }
}

TEST(RateBudget, HoldsTheRateOverAllCallersOnADrivenClock) {
  auto now = std::chrono::steady_clock::time_point{};
  RateBudget budget(100000, 10240, [&] { return now; });
  // Ten callers taking 10 KiB blocks, each waiting what the budget says, for five
  // simulated seconds: the bytes granted stay within the rate plus one bucket.
  std::vector<std::chrono::steady_clock::time_point> readyAt(10, now);
  std::int64_t granted = 0;
  const auto end = now + std::chrono::seconds(5);
  while (true) {
    auto next = std::min_element(readyAt.begin(), readyAt.end());
    if (*next >= end) break;
    now = *next;
    const auto wait = budget.reserve(10240);
    *next = now + wait;
    if (*next <= end) granted += 10240;
  }
  EXPECT_LE(granted, 5 * 100000 + 10240 + 10240);
  EXPECT_GE(granted, 5 * 100000 - 10240);
}

TEST(RateBudget, UnlimitedNeverWaits) {
  RateBudget budget(0);
  EXPECT_EQ(budget.reserve(1 << 30).count(), 0);
}

TEST(SpeedWatch, AWindowBelowTheLowestSpeedEndsTheAnswerCountedFromItsHead) {
  struct Block {
    int atMs;
    std::int64_t bytes;
    SpeedWatch::Step step;
  };
  struct Case {
    const char* name;
    std::int64_t lowest;  // bytes per second, over windows of 200 ms
    int headAtMs;
    std::vector<Block> blocks;
  };
  using Step = SpeedWatch::Step;
  const Case cases[] = {
      {"at the lowest speed a window passes, one byte less is too slow",
       1000,
       0,
       {{100, 150, Step::within},
        {200, 50, Step::passed},
        {300, 100, Step::within},
        {400, 99, Step::tooSlow}}},
      {"the wait for the head is no part of a window",
       1000,
       5000,
       {{5100, 10, Step::within}, {5200, 190, Step::passed}}},
      {"no lowest speed: never too slow", 0, 0, {{60000, 0, Step::within}}},
  };
  const SpeedWatch::Clock::time_point t0{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeedWatch watch(c.lowest, milliseconds(200), t0);
    watch.start(t0 + milliseconds(c.headAtMs));
    for (const Block& block : c.blocks) {
      EXPECT_EQ(watch.add(block.bytes, t0 + milliseconds(block.atMs)), block.step) << block.atMs;
    }
    EXPECT_EQ(watch.tooSlow(), c.blocks.back().step == Step::tooSlow);
  }
  SpeedWatch slow(1000, milliseconds(200), t0);
  slow.add(1, t0 + milliseconds(200));
  EXPECT_EQ(slow.reason(), "slower than 1000 bytes/s over 200 ms");
}

TEST(SpeedWatch, TheLowestSpeedStaysBelowHalfOfEachConnectionsShareOfALimit) {
  struct Case {
    std::int64_t bytesPerSecond;
    int windowMs;
    std::int32_t speedLimit;
    std::int32_t connections;
    std::int64_t lowest;
  };
  const Case cases[] = {
      {1024, 30000, 0, 10, 1024},
      {0, 30000, 0, 10, 0},
      {1024, 0, 0, 10, 0},
      {1024, 30000, 10000, 10, 500},
      {1024, 30000, 100000, 10, 1024},
      {1024, 30000, 1000, 0, 500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lowestSpeed(c.bytesPerSecond, milliseconds(c.windowMs), c.speedLimit, c.connections),
              c.lowest)
        << c.bytesPerSecond << " B/s, " << c.windowMs << " ms, limit " << c.speedLimit << ", "
        << c.connections << " connections";
  }
}

TEST(TargetName, NumberGoesBeforeTheExtensionOfTheLastName) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"C:\\run\\Zemvo.exe", "C:\\run\\Zemvo(1).exe"},
      {"C:\\run\\.exe", "C:\\run\\(1).exe"},
      {"C:\\my.dir\\setup", "C:\\my.dir\\setup(1)"},
      {"C:\\run\\a.tar.gz", "C:\\run\\a.tar(1).gz"},
      {"/tmp/x/file.bin", "/tmp/x/file(1).bin"},
      // 0x95 0x5C is one character whose second byte is a backslash: no separator.
      {"C:\\d\\a.\x95\\n", "C:\\d\\a(1).\x95\\n"},
      // 0x80 is one character (the euro sign) for the system: the backslash after it is one.
      {"C:\\d.x\x80\\a", "C:\\d.x\x80\\a(1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberedName(c.path, 1), Text(c.expected)) << c.path;
  EXPECT_EQ(numberedName("a.exe", 99), Text("a(99).exe"));
}

TEST(TargetName, FolderOfAPath) {
  EXPECT_EQ(folderOf("C:\\run\\a.exe"), Text("C:\\run"));
  EXPECT_EQ(folderOf("C:\\a.exe"), Text("C:\\"));
  EXPECT_EQ(folderOf("/tmp/a"), Text("/tmp"));
  EXPECT_EQ(folderOf("/a"), Text("/"));
  EXPECT_TRUE(folderOf("a.exe").empty());
  EXPECT_EQ(folderOf("C:\\run\x80\\a.exe"), Text("C:\\run\x80"));
}

TEST(TargetName, FirstFreeNumberFromOneTo99) {
  std::vector<std::string> taken;
  const auto isTaken = [&](const Text& name) {
    return std::find(taken.begin(), taken.end(), std::string(name.view())) != taken.end();
  };
  EXPECT_EQ(*firstFreeName("a.exe", isTaken), Text("a(1).exe"));
  taken = {"a(1).exe", "a(2).exe"};
  EXPECT_EQ(*firstFreeName("a.exe", isTaken), Text("a(3).exe"));
  taken.clear();
  for (int n = 1; n <= 99; ++n) taken.push_back("a(" + std::to_string(n) + ").exe");
  EXPECT_FALSE(firstFreeName("a.exe", isTaken));
}

ControlRecord sampleRecord() {
  return {"http://h/f oo%.exe", 5000, "E\"abc\"", {{0, 100}, {200, 5000}}};
}

TEST(ControlFile, RoundTripsItsRecord) {
  EXPECT_EQ(decodeControl(encodeControl(sampleRecord())), sampleRecord());
  ControlRecord empty = sampleRecord();
  empty.done.clear();
  EXPECT_EQ(decodeControl(encodeControl(empty)), empty);
}

TEST(ControlFile, RefusesAnythingDamagedOrForeign) {
  const std::string good = encodeControl(sampleRecord());
  std::string flipped = good;
  flipped[good.find("5000")] = '6';  // checksum no longer matches
  std::string truncated = good.substr(0, good.size() - 3);
  std::string otherVersion = good;
  otherVersion.replace(0, 12, "zemvo-part 2");
  // Well formed and correctly summed, but wrong inside.
  const auto resummed = [](ControlRecord record) { return encodeControl(record); };
  ControlRecord overlapping = sampleRecord();
  overlapping.done = {{0, 300}, {200, 400}};
  ControlRecord pastEnd = sampleRecord();
  pastEnd.done = {{0, 6000}};
  ControlRecord noSize = sampleRecord();
  noSize.size = 0;
  for (const std::string& bad : {flipped, truncated, otherVersion, std::string(),
                                 std::string("garbage\n"), resummed(overlapping), resummed(pastEnd),
                                 resummed(noSize), std::string(kMaxControlBytes + 1, 'x')}) {
    EXPECT_FALSE(decodeControl(bad)) << bad.substr(0, 80);
  }
}

TEST(RunWriter, GathersFollowingBlocksAndWritesEachRunAtItsOffsetOnceTheGateIsOpen) {
  testing::ScratchFolder folder("run-writer");
  TargetFile file(Text(std::string_view((folder / "file.bin").string())));
  ASSERT_EQ(file.open(), platform::FileError::none);
  WriteGate gate;
  std::vector<std::int64_t> runs;
  RunWriter writer(gate, [&](std::int64_t bytes) { runs.push_back(bytes); });
  const std::string a(40 * 1024, 'a');
  const std::string b(40 * 1024, 'b');
  const std::string c(1000, 'c');
  const std::string d(RunWriter::kWriteBatch, 'd');
  // The file's space is not reserved yet: a run past kWriteBatch is gathered, not written.
  EXPECT_TRUE(writer.add(0, a.data(), a.size()));
  EXPECT_TRUE(writer.add(40 * 1024, b.data(), b.size()));
  EXPECT_TRUE(runs.empty());
  gate.open(file);
  // A block that does not follow the run has the run written first.
  EXPECT_TRUE(writer.add(100000, c.data(), c.size()));
  EXPECT_EQ(runs, (std::vector<std::int64_t>{80 * 1024}));
  // A following block that takes the run to kWriteBatch has it written at once.
  EXPECT_TRUE(writer.add(101000, d.data(), d.size()));
  EXPECT_EQ(runs, (std::vector<std::int64_t>{80 * 1024, 1000 + 64 * 1024}));
  EXPECT_TRUE(writer.add(300000, "e", 1));
  EXPECT_TRUE(writer.flush());
  EXPECT_EQ(runs, (std::vector<std::int64_t>{80 * 1024, 1000 + 64 * 1024, 1}));
  file.close();

  std::ifstream in(folder / "file.bin.part", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string written = bytes.str();
  ASSERT_EQ(written.size(), 300001u);
  EXPECT_EQ(written.substr(0, 80 * 1024), a + b);
  EXPECT_EQ(written.substr(80 * 1024, 100000 - 80 * 1024), std::string(100000 - 80 * 1024, '\0'));
  EXPECT_EQ(written.substr(100000, 1000 + d.size()), c + d);
  EXPECT_EQ(written.substr(300000), "e");
  file.release();
}

TEST(RunWriter, AFailedWriteIsKeptAndNothingMoreIsWritten) {
  TargetFile file(Text("never-opened.bin"));  // its writes fail
  WriteGate gate;
  gate.open(file);
  int runs = 0;
  RunWriter writer(gate, [&](std::int64_t) { ++runs; });
  EXPECT_TRUE(writer.add(0, "x", 1));  // gathered only
  EXPECT_FALSE(writer.flush());
  EXPECT_EQ(writer.error(), platform::FileError::other);
  EXPECT_FALSE(writer.add(1, "y", 1));
  EXPECT_FALSE(writer.flush());
  EXPECT_EQ(runs, 0);
}

TEST(AnswerCheck, OnlyTheExactRangeOfTheSameFileIsWritten) {
  FileIdentity identity;
  identity.total = 1000;
  identity.etag = "\"v1\"";
  identity.acceptRanges = true;
  platform::TransferHead good;
  good.status = 206;
  good.partial = true;
  good.rangeFirst = 100;
  good.rangeLast = 199;
  good.totalSize = 1000;
  good.etag = "\"v1\"";
  EXPECT_EQ(checkAnswer(identity, 100, 100, good).cause, TaskCause::none);

  auto changed = [&](auto change) {
    platform::TransferHead head = good;
    change(head);
    return checkAnswer(identity, 100, 100, head).cause;
  };
  EXPECT_EQ(changed([](auto& h) { h.rangeFirst = 0; }), TaskCause::badRange);
  EXPECT_EQ(changed([](auto& h) { h.rangeLast = 299; }), TaskCause::badRange);
  EXPECT_EQ(changed([](auto& h) { h.partial = false; }), TaskCause::badRange);
  EXPECT_EQ(changed([](auto& h) { h.etag = "\"v2\""; }), TaskCause::fileChanged);
  EXPECT_EQ(changed([](auto& h) { h.totalSize = 1001; }), TaskCause::fileChanged);

  EXPECT_EQ(changed([](auto& h) { h.status = 500; }), TaskCause::httpStatus);
  // FTP names no range: an accepted REST is the range.
  EXPECT_EQ(changed([](auto& h) {
              h.ftp = true;
              h.status = 0;
              h.rangeFirst = h.rangeLast = -1;
            }),
            TaskCause::none);

  // Without an ETag the Last-Modified decides; without both, the size alone.
  identity.etag.clear();
  identity.lastModified = "Mon, 01 Jan 2024 00:00:00 GMT";
  EXPECT_EQ(changed([](auto& h) { h.lastModified = "Tue, 02 Jan 2024 00:00:00 GMT"; }),
            TaskCause::fileChanged);
}

TEST(TaskRequest, AddressesNeedAKnownSchemeAndAHost) {
  for (const char* url :
       {"http://h/x", "HTTPS://h:8443/x?y", "ftp://u:p@h/f", "http://h", "http://[::1]:80/x"}) {
    EXPECT_TRUE(hasKnownSchemeAndHost(url)) << url;
  }
  for (const char* url : {"", "h/x", "file:///etc/passwd", "http:///x", "http://:80/x",
                          "ftp://u@/x", "gopher://h/", "http://h x/"}) {
    EXPECT_FALSE(hasKnownSchemeAndHost(url)) << url;
  }
}

TEST(TaskRequest, RefererAgentFtpTypeAndBounds) {
  TaskParam param;
  param.remoteUrl = "http://h/dir/Zemvo.exe";
  EXPECT_EQ(refererFor(param), Text("http://h/dir/"));
  param.remoteUrl = "http://h";
  EXPECT_EQ(refererFor(param), Text("http://h/"));
  // The address's user information is not passed on.
  param.remoteUrl = "http://user:pass@h/dir/Zemvo.exe";
  EXPECT_EQ(refererFor(param), Text("http://h/dir/"));
  param.remoteUrl = "ftp://u@h";
  EXPECT_EQ(refererFor(param), Text("ftp://h/"));
  param.referer = Text::emptyString();
  EXPECT_TRUE(refererFor(param).empty());

  param.remoteUrl = "ftp://h/pub/Zemvo.EXE";
  param.imageExtensions = ".exe|.rar|.zip";
  param.ftpTransferType = 3;
  EXPECT_TRUE(ftpBinaryFor(param));
  param.remoteUrl = "ftp://h/pub/notes.txt";
  EXPECT_FALSE(ftpBinaryFor(param));
  param.ftpTransferType = 1;
  EXPECT_TRUE(ftpBinaryFor(param));
  param.ftpTransferType = 2;
  EXPECT_FALSE(ftpBinaryFor(param));

  param.receiveBlockSize = 1 << 20;
  param.connectTimeout = 0;
  const platform::TransferRequest request = baseRequest(param);
  EXPECT_EQ(request.receiveBlockSize, 20480);
  EXPECT_EQ(request.connectTimeoutMs, 20000);
  EXPECT_EQ(std::string(request.userAgent.view()), "Zemvo-Updater/0.1.0");
}

TEST(TaskRequest, ASpeedLimitShrinksTheBlocksToATwentiethNeverBelow1024NorAboveTheAskedSize) {
  struct Case {
    std::int32_t block;
    std::int32_t speedLimit;
    std::int32_t expected;
  };
  const Case cases[] = {{20480, 0, 20480},        {20480, 100000, 5000}, {20480, 1000, 1024},
                        {20480, 10000000, 20480}, {512, 1000, 512},      {512, 100000, 512}};
  for (const Case& c : cases) {
    TaskParam param;
    param.remoteUrl = "http://h/f";
    param.receiveBlockSize = c.block;
    param.speedLimit = c.speedLimit;
    EXPECT_EQ(baseRequest(param).receiveBlockSize, c.expected)
        << c.block << " bytes, limit " << c.speedLimit;
  }
}

TEST(Contract, SizesFrom2GiBUpGiveTheLargest32BitValue) {
  EXPECT_EQ(clampToInt32(0), 0);
  EXPECT_EQ(clampToInt32(INT32_MAX), INT32_MAX);
  EXPECT_EQ(clampToInt32(std::int64_t{1} << 31), INT32_MAX);
  EXPECT_EQ(clampToInt32(std::int64_t{5} << 30), INT32_MAX);
  EXPECT_EQ(clampToInt32(-1), 0);
}

// A transfer layer of addresses: each answers a status, and a redirect address leads on to
// another, which the answer's head names as the transport does. Logs what was asked.
struct ChainServer {
  struct Address {
    int status = 200;
    std::string next;  // for a redirect: where it leads
  };
  std::map<std::string, Address> addresses;
  std::vector<std::pair<std::string, int>> asked;  // address, redirects allowed

  FetchRange transport() {
    return [this](const platform::TransferRequest& request, const platform::TransferSink& sink,
                  const platform::TransferCancel&) {
      std::string at(request.url.view());
      asked.emplace_back(at, request.maxRedirects);
      platform::TransferOutcome out;
      platform::TransferHead head;
      for (int hops = 0; addresses[at].status == 302; ++hops) {
        if (hops == request.maxRedirects) {
          out.result = platform::TransferResult::failed;
          return out;
        }
        at = addresses[at].next;
        head.finalUrl = at;
      }
      head.status = addresses[at].status;
      if (sink.onHead && !sink.onHead(head)) {
        out.result = platform::TransferResult::abandoned;
        return out;
      }
      out.head = head;
      out.result = head.status < 300 ? platform::TransferResult::complete
                                     : platform::TransferResult::httpError;
      return out;
    };
  }
};

struct SeenHeads {
  std::vector<int> statuses;
  platform::TransferSink sink() {
    platform::TransferSink s;
    s.onHead = [this](const platform::TransferHead& head) {
      statuses.push_back(head.status);
      return true;
    };
    return s;
  }
};

TEST(RedirectMemory, WalksTheChainOnceAndAgainOnlyWhenItsEndFails) {
  ChainServer server;
  server.addresses["http://a/f"] = {302, "http://b/f"};
  server.addresses["http://b/f"] = {302, "https://mirror/f"};
  RedirectMemory memory(server.transport());
  platform::TransferRequest request;
  request.url = Text("http://a/f");
  const platform::TransferCancel cancel;
  SeenHeads seen;

  // The first walk, then the mirror directly, following no further redirect.
  EXPECT_EQ(memory.fetch(request, seen.sink(), cancel).result, platform::TransferResult::complete);
  EXPECT_EQ(memory.fetch(request, seen.sink(), cancel).result, platform::TransferResult::complete);
  EXPECT_EQ(server.asked, (std::vector<std::pair<std::string, int>>{{"http://a/f", 10},
                                                                    {"https://mirror/f", 0}}));

  // The mirror fails (an expired link): the chain is walked again in the same call, to the
  // new end, and the task's sink never sees the mirror's failure.
  server.asked.clear();
  server.addresses["https://mirror/f"] = {404, ""};
  server.addresses["http://b/f"] = {302, "https://mirror2/f"};
  EXPECT_EQ(memory.fetch(request, seen.sink(), cancel).result, platform::TransferResult::complete);
  EXPECT_EQ(memory.fetch(request, seen.sink(), cancel).result, platform::TransferResult::complete);
  EXPECT_EQ(server.asked,
            (std::vector<std::pair<std::string, int>>{
                {"https://mirror/f", 0}, {"http://a/f", 10}, {"https://mirror2/f", 0}}));
  EXPECT_EQ(seen.statuses, (std::vector<int>{200, 200, 200, 200}));

  // The end redirecting again is no end any more: walked from the start, under its limit.
  server.asked.clear();
  server.addresses["https://mirror2/f"] = {302, "https://mirror3/f"};
  server.addresses["http://b/f"] = {302, "https://mirror2/f"};
  server.addresses["https://mirror3/f"] = {200, ""};
  EXPECT_EQ(memory.fetch(request, seen.sink(), cancel).result, platform::TransferResult::complete);
  EXPECT_EQ(server.asked, (std::vector<std::pair<std::string, int>>{{"https://mirror2/f", 0},
                                                                    {"http://a/f", 10}}));

  // An answer without a redirect leaves nothing to remember; an error is the task's own.
  RedirectMemory plain(server.transport());
  server.asked.clear();
  server.addresses["http://c/f"] = {503, ""};
  request.url = Text("http://c/f");
  EXPECT_EQ(plain.fetch(request, seen.sink(), cancel).result, platform::TransferResult::httpError);
  EXPECT_EQ(plain.fetch(request, seen.sink(), cancel).result, platform::TransferResult::httpError);
  EXPECT_EQ(server.asked,
            (std::vector<std::pair<std::string, int>>{{"http://c/f", 10}, {"http://c/f", 10}}));
}

}  // namespace
}  // namespace zemvo::downloader
