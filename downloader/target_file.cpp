/*
 * Carries one download from a temporary file to its final name. The three paths are derived once
 * from the target, and open must succeed before reserve or commit can do useful work. A resume
 * first goes through loadControl, whose record tells the caller whether to open with keep. The end
 * is either commit, which builds on finishUnplaced, or discard, or close when both files should
 * stay for later.
 */
#include "downloader/target_file.h"

#include <algorithm>

#include "downloader/target_name.h"

namespace zemvo::downloader {

using platform::FileError;

TargetFile::TargetFile(const Text& target)
    : target_(target), partial_(partialName(target)), control_(controlName(target)) {}

bool TargetFile::partialPathFits() const { return partial_.length() < kMaxPathBytes; }

bool TargetFile::controlPathFits() const { return control_.length() < kMaxPathBytes; }

std::optional<ControlRecord> TargetFile::loadControl() const {
  if (!controlPathFits()) return std::nullopt;
  const std::optional<std::string> bytes = platform::readSmallFile(control_, kMaxControlBytes);
  if (!bytes) return std::nullopt;
  std::optional<ControlRecord> record = decodeControl(*bytes);
  if (!record) return std::nullopt;
  if (platform::pathKind(partial_) != platform::PathKind::file) return std::nullopt;
  FileError error = FileError::none;
  platform::WritableFile probe = platform::WritableFile::open(partial_, false, &error);
  const std::int64_t length = probe.length();
  probe.close();
  // The ranges are expected sorted, as SegmentPlan::doneRanges gives them, so the last end is the
  // highest byte needed: with 0-100 and 300-400 done, a file of 350 bytes is rejected.
  const std::int64_t needed = record->done.empty() ? 0 : record->done.back().end;
  if (length < needed) return std::nullopt;
  return record;
}

FileError TargetFile::saveControl(const ControlRecord& record) const {
  if (!controlPathFits()) return FileError::other;
  return platform::writeSmallFile(control_, encodeControl(record));
}

FileError TargetFile::open(bool keep, std::int64_t size, const FreeSpace& freeSpace,
                           std::int64_t margin) {
  // The old record goes before the file is emptied; otherwise an interruption between the two
  // steps could leave a record listing bytes that are gone.
  if (!keep && controlPathFits()) platform::removeFile(control_);
  FileError error = FileError::none;
  file_ = platform::WritableFile::open(partial_, !keep, &error);
  if (!file_.isOpen()) return error;
  const std::int64_t length = file_.length();
  // The space the file still needs must be free (a file system without reservations would
  // otherwise only find out at the last part).
  if (size > 0) {
    const Text folder = folderOf(target_);
    const std::int64_t free = freeSpace ? freeSpace(folder) : platform::availableBytes(folder);
    // Bytes already in the file need no new space. With size 1000, length 400 and margin 100, 700
    // free bytes pass and 699 do not. A negative free value skips the check.
    if (free >= 0 &&
        size - std::max<std::int64_t>(length, 0) > free - std::max<std::int64_t>(margin, 0)) {
      return FileError::diskFull;
    }
  }
  return FileError::none;
}

FileError TargetFile::reserve(std::int64_t size) {
  if (size <= 0 || file_.length() >= size) return FileError::none;
  return file_.preallocate(size);
}

FileError TargetFile::finishUnplaced(std::int64_t size) {
  if (!file_.isOpen()) return FileError::other;
  if (file_.length() > size) {
    const FileError error = file_.setLength(size);
    if (error != FileError::none) return error;
  }
  // Read while the handle is still open; a file shorter than size is closed but keeps its control
  // file.
  const std::int64_t length = file_.length();
  const FileError closed = file_.close();
  if (closed != FileError::none) return closed;
  if (length != size) return FileError::other;
  if (controlPathFits()) platform::removeFile(control_);
  return FileError::none;
}

FileError TargetFile::commit(std::int64_t size, const Rename& rename) {
  const FileError finished = finishUnplaced(size);
  if (finished != FileError::none) return finished;
  FileError renamed = rename(partial_, target_);
  // If no free name is found or the second rename fails too, the first rename's error is returned
  // and target_ stays unchanged.
  if (renamed != FileError::none && platform::pathKind(target_) == platform::PathKind::file) {
    // The old file stays; the download goes beside it under a name nobody holds.
    const std::optional<Text> free = firstFreeNameOnDisk(target_);
    if (free && rename(partial_, *free) == FileError::none) {
      target_ = *free;
      renamed = FileError::none;
    }
  }
  return renamed;
}

void TargetFile::discard() {
  file_.close();
  platform::removeFile(partial_);
  if (controlPathFits()) platform::removeFile(control_);
}

void TargetFile::close() { file_.close(); }

std::optional<Text> firstFreeNameOnDisk(const Text& path) {
  return firstFreeName(path, [](const Text& name) {
    return platform::pathKind(name) != platform::PathKind::missing;
  });
}

}  // namespace zemvo::downloader
