// The segment plan: which bytes of the file each connection fetches.
//
// The file is cut into parts; a part has a first byte, the next byte handed out (reserved
// for its owner's write), the bytes written so far and an end. A connection claims a part:
// an unowned part with bytes left, else half of the largest remaining owned part (work
// stealing, only of a part with at least half a first piece left that is behind most of the
// others), so one slow connection never holds the end. The owner of a part that was split sees its
// end move down and stops there. A file of unknown size is one open part (end unknown), never
// split. Threads: none of its own; the task calls it under its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace zemvo::downloader {

struct ByteRange {
  std::int64_t first = 0;
  std::int64_t end = 0;  // one past the last byte
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

class SegmentPlan {
 public:
  static constexpr std::int64_t kUnknownEnd = INT64_MAX;

  // A plan for `total` bytes (-1: unknown, one open part) cut into at most `parts` parts of
  // at least minimumSplit bytes; `done` lists bytes already in the file (a resume): each gap
  // between them is a part, and a gap is cut further only while there are fewer parts than
  // `parts` (more parts than `parts` when there are more gaps).
  // splittable false: the parts are never split (a server without ranges).
  // lead: the bytes [0, lead) the first answer carries (a fresh start only). They are a part
  // of their own, kept by that answer's connection; a lead that reaches the end leaves the
  // file in one part. Otherwise the file is shared out as without a lead: a lead shorter
  // than a share (1/parts of the file) leaves the rest of that share as a part for the same
  // connection, then the other shares; a longer one leaves the rest to `parts` - 1 parts.
  void reset(std::int64_t total, std::int32_t parts, std::int64_t minimumSplit,
             const std::vector<ByteRange>& done = {}, bool splittable = true,
             std::int64_t lead = 0);

  // true: a running part is split only when every other part is far ahead of it (the last
  // one left far behind), not when most are. For transfers that run on past their range's
  // end (FTP: a REST streams to the file's end), where every split costs what the server has
  // already written past the new end and past the taken half's end. Kept across reset.
  void splitOnlyTheLast(bool only) { lastOnly_ = only; }

  using Clock = std::chrono::steady_clock;

  // A part for `owner`: its index, or nothing when no bytes are left to hand out.
  // sharers: the connections the bytes left are shared by (0: any number). The claim then
  // starts at the head of the longest run of unowned parts; a part smaller than its share
  // of them takes the untouched unowned parts that follow it until it reaches that share,
  // and one larger is cut there (the rest stays unowned): when the server grants fewer
  // connections than there are parts, each asks for one larger range rather than more. The
  // share is the bytes left over sharers, or, when `now` is given and the pace of the
  // owner's last part and of every other running part is known, the owner's part of the
  // bytes left by its pace against theirs, so that the connections end together instead of
  // one splitting the other's answer at the end.
  std::optional<std::size_t> claim(std::int32_t owner, std::int32_t sharers = 0,
                                   Clock::time_point now = {});
  // The part that starts at `offset` and has no owner, claimed; else nothing.
  std::optional<std::size_t> claimAt(std::int32_t owner, std::int64_t offset,
                                     Clock::time_point now = {});
  // Of `bytes` arriving for part `index`, how many fit before its end; they are reserved.
  std::int64_t reserve(std::size_t index, std::int64_t bytes);
  // Reserved bytes of part `index` are in the file.
  void written(std::size_t index, std::int64_t bytes);
  // The owner lets the part go (its connection failed or stopped): unwritten reservations
  // return to the plan. fromStart: its bytes are fetched again from its first byte (a
  // server that can only send the whole file).
  void release(std::size_t index, bool fromStart = false);
  // An open part's transfer ended: the file's size is what was written.
  void closeOpenPart(std::size_t index);

  std::int64_t next(std::size_t index) const { return parts_[index].next; }
  std::int64_t end(std::size_t index) const { return parts_[index].end; }
  std::int64_t remaining(std::size_t index) const { return parts_[index].end - parts_[index].next; }
  std::size_t partCount() const { return parts_.size(); }
  // The parts that still have bytes to hand out.
  std::size_t openParts() const;
  // Whether a part without an owner has bytes to hand out (a claim needs no split).
  bool unownedLeft() const;
  std::int64_t total() const { return total_; }
  std::int64_t doneBytes() const;
  bool complete() const;
  // The bytes written, sorted and merged.
  std::vector<ByteRange> doneRanges() const;

 private:
  // Appends `pieces` parts of one size over range.
  void cutEvenly(ByteRange range, std::int64_t pieces);
  // A fresh plan whose first answer carries [0, lead).
  void cutAfterLead(std::int64_t lead, std::int32_t parts);
  // Whether the owned part `index` is behind most of the task's other parts: at least half
  // of them have at most half its bytes left. Only such a part is split. A connection that
  // finishes while most of the others are about as far as this one leaves it alone: they
  // share one link or one server, which gives its share to them once it is idle, so a split
  // would gain little and cost the bytes already on their way past the new end (measured:
  // the first connection, two round trips ahead of the others, split two of them per task).
  // With splitOnlyTheLast, every one of them must be that far ahead.
  bool straggler(std::size_t index) const;
  // The unowned, untouched part that starts where part `index` ends (a claim may take it on).
  std::optional<std::size_t> follower(std::size_t index) const;
  // Where a claim under a limit starts: the head of the longest run of unowned parts (one
  // with bytes left and the untouched parts that follow it), the first of those as long.
  std::optional<std::size_t> longestRun() const;
  // What `owner` should claim of `left` bytes shared by `sharers` connections at `now`.
  std::int64_t shareOf(std::int32_t owner, std::int32_t sharers, std::int64_t left,
                       Clock::time_point now) const;
  // Bytes per second of a part since its claim: its bytes taken since then over the time;
  // nothing without a time, or before half a first-cut piece has arrived: a connection's
  // first bytes come at the pace of its request's round trip and its slow start, and a
  // share weighed by them gave one connection four fifths of the file (measured at 50 ms).
  std::optional<double> paceOf(std::size_t index, Clock::time_point now) const;

  struct Part {
    std::int64_t first = 0;
    std::int64_t next = 0;
    std::int64_t written = 0;  // one past the last written byte
    std::int64_t end = 0;
    std::int32_t owner = -1;
    Clock::time_point claimedAt{};  // {}: not known
    std::int64_t claimedNext = 0;   // `next` when it was claimed
  };
  std::vector<Part> parts_;
  std::int64_t total_ = -1;
  std::int64_t minimumSplit_ = 1;
  // An owned part is split only while this much of it is left: its owner's answer was asked
  // for up to the old end, so the bytes already on their way past the new end are sent for
  // nothing and the connection is lost with them. Half of the first cut's largest piece:
  // only a connection far behind the one that finished gives up a half.
  std::int64_t stealFloor_ = 2;
  bool splittable_ = true;
  bool lastOnly_ = false;
};

}  // namespace zemvo::downloader
