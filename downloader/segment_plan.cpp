#include "downloader/segment_plan.h"

#include <algorithm>

namespace zemvo::downloader {

void SegmentPlan::reset(std::int64_t total, std::int32_t parts, std::int64_t minimumSplit,
                        const std::vector<ByteRange>& done, bool splittable, std::int64_t lead) {
  parts_.clear();
  total_ = total;
  minimumSplit_ = std::max<std::int64_t>(1, minimumSplit);
  stealFloor_ = 2 * minimumSplit_;
  splittable_ = splittable && total >= 0;
  if (total < 0) {
    parts_.push_back(Part{0, 0, 0, kUnknownEnd, -1});
    return;
  }
  if (lead > 0 && done.empty() && splittable_) {
    cutAfterLead(std::min(lead, total), std::max<std::int32_t>(1, parts));
    return;
  }
  // The gaps between the bytes already there, in order.
  std::vector<ByteRange> gaps;
  std::int64_t at = 0;
  std::vector<ByteRange> sorted = done;
  std::sort(sorted.begin(), sorted.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  for (const ByteRange& range : sorted) {
    const std::int64_t first = std::clamp<std::int64_t>(range.first, 0, total);
    const std::int64_t end = std::clamp<std::int64_t>(range.end, 0, total);
    if (first > at) gaps.push_back({at, first});
    at = std::max(at, end);
  }
  if (at < total) gaps.push_back({at, total});
  // Each done range is a finished part, so that doneBytes and doneRanges count it.
  at = 0;
  for (const ByteRange& gap : gaps) {
    if (gap.first > at) parts_.push_back(Part{at, gap.first, gap.first, gap.first, -1});
    at = gap.end;
  }
  if (at < total) parts_.push_back(Part{at, total, total, total, -1});
  // The first cut follows the gaps: each gap is a part of its own, and while there are
  // fewer parts than `parts`, the gap with the largest pieces is cut into one piece more,
  // as long as its pieces stay at least minimumSplit. So a resume asks for its gaps, not for
  // new cuts across them, and no piece is smaller than minimumSplit unless its gap is.
  std::vector<std::int64_t> pieces(gaps.size(), 1);
  const auto pieceOf = [&](std::size_t i, std::int64_t count) {
    return (gaps[i].end - gaps[i].first) / count;
  };
  for (std::int64_t count = static_cast<std::int64_t>(gaps.size());
       splittable_ && count < std::max<std::int32_t>(1, parts); ++count) {
    std::optional<std::size_t> widest;
    for (std::size_t i = 0; i < gaps.size(); ++i) {
      if (pieceOf(i, pieces[i] + 1) < minimumSplit_) continue;
      if (!widest || pieceOf(i, pieces[i]) > pieceOf(*widest, pieces[*widest])) widest = i;
    }
    if (!widest) break;
    ++pieces[*widest];
  }
  for (std::size_t i = 0; i < gaps.size(); ++i) cutEvenly(gaps[i], pieces[i]);
  std::sort(parts_.begin(), parts_.end(),
            [](const Part& a, const Part& b) { return a.first < b.first; });
}

void SegmentPlan::cutEvenly(ByteRange range, std::int64_t pieces) {
  const std::int64_t size = range.end - range.first;
  for (std::int64_t j = 0; j < pieces; ++j) {
    const std::int64_t first = range.first + size * j / pieces;
    const std::int64_t end = range.first + size * (j + 1) / pieces;
    parts_.push_back(Part{first, first, first, end, -1});
    stealFloor_ = std::max(stealFloor_, (end - first) / 2);
  }
}

void SegmentPlan::cutAfterLead(std::int64_t lead, std::int32_t parts) {
  parts_.push_back(Part{0, 0, 0, lead, -1});
  if (lead == total_) return;
  // The file's shares stay even: when the lead is shorter than a share, the rest of the
  // first share is a part of its own (its connection takes it next), and the other shares
  // follow; a longer lead leaves the rest to the other connections.
  const std::int64_t share = total_ / parts;
  std::int64_t from = lead;
  std::int64_t others = std::max<std::int32_t>(1, parts - 1);
  if (parts > 1 && share - lead >= minimumSplit_) {
    cutEvenly({lead, share}, 1);
    from = share;
  }
  others = std::clamp<std::int64_t>((total_ - from) / minimumSplit_, 1, others);
  cutEvenly({from, total_}, others);
}

std::optional<double> SegmentPlan::paceOf(std::size_t index, Clock::time_point now) const {
  const Part& part = parts_[index];
  const std::int64_t got = part.next - part.claimedNext;
  if (now == Clock::time_point{} || part.claimedAt == Clock::time_point{} || got < stealFloor_) {
    return std::nullopt;
  }
  const double seconds = std::chrono::duration<double>(now - part.claimedAt).count();
  if (seconds <= 0) return std::nullopt;
  return static_cast<double>(got) / seconds;
}

std::int64_t SegmentPlan::shareOf(std::int32_t owner, std::int32_t sharers, std::int64_t left,
                                  Clock::time_point now) const {
  const std::int64_t even = left / sharers;
  // The owner's pace is that of its last part (finished just now); the others' that of
  // their running parts.
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const Part& part = parts_[i];
    if (part.owner != owner || part.next < part.end || part.claimedAt == Clock::time_point{}) {
      continue;
    }
    if (!last || part.claimedAt > parts_[*last].claimedAt) last = i;
  }
  const std::optional<double> mine = last ? paceOf(*last, now) : std::nullopt;
  if (!mine) return even;
  double all = *mine;
  std::int32_t running = 1;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const Part& part = parts_[i];
    if (part.owner < 0 || part.owner == owner || part.next >= part.end) continue;
    const std::optional<double> pace = paceOf(i, now);
    if (!pace) return even;
    all += *pace;
    ++running;
  }
  // Some of the connections granted are not running (between two parts, or waiting for a
  // slot): their pace is not known.
  if (running != sharers) return even;
  return static_cast<std::int64_t>(static_cast<double>(left) * (*mine / all));
}

std::optional<std::size_t> SegmentPlan::follower(std::size_t index) const {
  const Part& part = parts_[index];
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const Part& other = parts_[i];
    if (other.owner < 0 && other.first == part.end && other.next == other.first &&
        other.written == other.first && other.end > other.first) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> SegmentPlan::longestRun() const {
  std::vector<bool> followed(parts_.size(), false);
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const Part& part = parts_[i];
    if (part.owner >= 0 || part.next >= part.end) continue;
    if (const std::optional<std::size_t> next = follower(i)) followed[*next] = true;
  }
  std::optional<std::size_t> best;
  std::int64_t longest = 0;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const Part& part = parts_[i];
    if (part.owner >= 0 || part.next >= part.end || followed[i]) continue;
    std::int64_t length = part.end - part.next;
    for (std::optional<std::size_t> next = follower(i); next; next = follower(*next)) {
      length += parts_[*next].end - parts_[*next].first;
    }
    if (!best || length > longest) {
      best = i;
      longest = length;
    }
  }
  return best;
}

std::optional<std::size_t> SegmentPlan::claim(std::int32_t owner, std::int32_t sharers,
                                              Clock::time_point now) {
  std::optional<std::size_t> best;
  std::int64_t left = 0;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const Part& part = parts_[i];
    if (part.end != kUnknownEnd) left += part.end - part.next;
    if (part.owner >= 0 || part.next >= part.end) continue;
    if (!best || part.end - part.next > remaining(*best)) best = i;
  }
  // Under a limit a claim starts at the head of the longest run of unowned parts, so that no
  // piece of a run is left behind it: such a piece would be a range of its own, asked for
  // last, while the other connections have nothing left.
  if (best && splittable_ && sharers > 0) best = longestRun();
  if (best) {
    const std::int64_t share = sharers > 0 ? shareOf(owner, sharers, left, now) : 0;
    Part& part = parts_[*best];
    part.owner = owner;
    part.claimedAt = now;
    part.claimedNext = part.next;
    while (splittable_ && sharers > 0 && part.end - part.next < share) {
      const std::optional<std::size_t> next = follower(*best);
      if (!next) break;
      // The follower's bytes are this part's now; it stays behind empty (and so complete).
      Part& joined = parts_[*next];
      part.end = joined.end;
      joined.end = joined.first;
    }
    // Longer than the share: the rest stays unowned for whichever connection ends first. No
    // one has asked for those bytes yet, so the cut costs nothing.
    if (splittable_ && sharers > 0 && part.end - part.next - share >= minimumSplit_ &&
        share >= minimumSplit_) {
      const std::int64_t cut = part.next + share;
      Part rest{cut, cut, cut, part.end, -1};
      part.end = cut;
      parts_.push_back(rest);
    }
    return best;
  }
  if (!splittable_) return std::nullopt;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const Part& part = parts_[i];
    if (part.owner < 0 || part.end == kUnknownEnd) continue;
    if (!best || part.end - part.next > remaining(*best)) best = i;
  }
  if (!best || remaining(*best) < stealFloor_ || !straggler(*best)) return std::nullopt;
  Part& victim = parts_[*best];
  const std::int64_t middle = victim.next + (victim.end - victim.next) / 2;
  Part taken{middle, middle, middle, victim.end, owner, now, middle};
  victim.end = middle;
  parts_.push_back(taken);
  return parts_.size() - 1;
}

bool SegmentPlan::straggler(std::size_t index) const {
  // The parts handed out in this task beside this one: how many are far ahead of it (at most
  // half its bytes left, or finished).
  const std::int64_t left = remaining(index);
  std::int64_t others = 0;
  std::int64_t ahead = 0;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const Part& part = parts_[i];
    if (i == index || part.owner < 0 || part.end == part.first) continue;
    ++others;
    if (2 * (part.end - part.next) <= left) ++ahead;
  }
  return lastOnly_ ? ahead == others : 2 * ahead >= others;
}

std::optional<std::size_t> SegmentPlan::claimAt(std::int32_t owner, std::int64_t offset,
                                                Clock::time_point now) {
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    Part& part = parts_[i];
    if (part.owner < 0 && part.next == offset && part.next < part.end) {
      part.owner = owner;
      part.claimedAt = now;
      part.claimedNext = part.next;
      return i;
    }
  }
  return std::nullopt;
}

// Gives less than asked near the end, and 0 once nothing is left: next 690, end 700 and 50 bytes
// asked give 10. bytes must not be negative, since std::clamp needs ordered bounds.
std::int64_t SegmentPlan::reserve(std::size_t index, std::int64_t bytes) {
  Part& part = parts_[index];
  const std::int64_t fit = std::clamp<std::int64_t>(part.end - part.next, 0, bytes);
  part.next += fit;
  return fit;
}

void SegmentPlan::written(std::size_t index, std::int64_t bytes) { parts_[index].written += bytes; }

void SegmentPlan::release(std::size_t index, bool fromStart) {
  Part& part = parts_[index];
  part.owner = -1;
  // Bytes reserved but not written are handed out again: with written 300 and next 500, the next
  // owner starts at 300.
  part.next = fromStart ? part.first : part.written;
  if (fromStart) part.written = part.first;
}

// For the single part of a download of unknown size: it starts at 0, so its written position is
// also the total, and complete can then be true.
void SegmentPlan::closeOpenPart(std::size_t index) {
  Part& part = parts_[index];
  part.end = part.written;
  part.next = part.written;
  total_ = part.written;
}

// Counts parts with bytes still to reserve, owned or not; one fully reserved but not fully written
// is left out, though complete still waits for it.
std::size_t SegmentPlan::openParts() const {
  return static_cast<std::size_t>(std::count_if(
      parts_.begin(), parts_.end(), [](const Part& part) { return part.next < part.end; }));
}

bool SegmentPlan::unownedLeft() const {
  return std::any_of(parts_.begin(), parts_.end(),
                     [](const Part& part) { return part.owner < 0 && part.next < part.end; });
}

std::int64_t SegmentPlan::doneBytes() const {
  std::int64_t sum = 0;
  for (const Part& part : parts_) sum += part.written - part.first;
  return sum;
}

bool SegmentPlan::complete() const {
  if (total_ < 0) return false;
  // A total of 0 leaves no parts, and all_of on an empty list is true, so an empty file is
  // complete.
  return std::all_of(parts_.begin(), parts_.end(),
                     [](const Part& part) { return part.written == part.end; });
}

std::vector<ByteRange> SegmentPlan::doneRanges() const {
  std::vector<ByteRange> ranges;
  for (const Part& part : parts_) {
    if (part.written > part.first) ranges.push_back({part.first, part.written});
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  std::vector<ByteRange> merged;
  for (const ByteRange& range : ranges) {
    // Touching ranges join too, so a part cut at 700 and fully written on both sides comes out as
    // one range.
    if (!merged.empty() && merged.back().end >= range.first) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

}  // namespace zemvo::downloader
