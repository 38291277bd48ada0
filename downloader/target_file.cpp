#include "downloader/target_file.h"

#include <algorithm>

#include "downloader/target_name.h"

namespace zemvo::downloader {

using platform::FileError;

TargetFile::TargetFile(const Text& target)
    : target_(target), partial_(partialName(target)), control_(controlName(target)) {}

bool TargetFile::partialPathFits() const { return partial_.length() < kMaxPathBytes; }

bool TargetFile::controlPathFits() const { return control_.length() < kMaxPathBytes; }

FileError TargetFile::open() {
  FileError error = FileError::none;
  file_ = platform::WritableFile::open(partial_, false, &error);
  return error;
}

std::optional<ControlRecord> TargetFile::loadControl() const {
  if (!controlPathFits() || !file_.isOpen() || !file_.kept()) return std::nullopt;
  const std::optional<std::string> bytes =
      platform::readSmallFile(control_, kMaxControlBytes, true);
  if (!bytes) return std::nullopt;
  std::optional<ControlRecord> record = decodeControl(*bytes);
  if (!record) return std::nullopt;
  const std::int64_t needed = record->done.empty() ? 0 : record->done.back().end;
  if (file_.length() < needed) return std::nullopt;
  return record;
}

FileError TargetFile::restart() {
  if (controlPathFits()) {
    const FileError removed = platform::removeFile(control_);
    if (removed != FileError::none) return removed;
  }
  return file_.length() > 0 ? file_.setLength(0) : FileError::none;
}

FileError TargetFile::checkSpace(std::int64_t size, const FreeSpace& freeSpace,
                                 std::int64_t margin) const {
  // The space the file still needs must be free (a file system without reservations would
  // otherwise only find out at the last part).
  if (size <= 0) return FileError::none;
  const Text folder = folderOf(target_);
  const std::int64_t free = freeSpace ? freeSpace(folder) : platform::availableBytes(folder);
  const std::int64_t length = std::max<std::int64_t>(file_.length(), 0);
  if (free >= 0 && size - length > free - std::max<std::int64_t>(margin, 0)) {
    return FileError::diskFull;
  }
  return FileError::none;
}

FileError TargetFile::saveControl(const ControlRecord& record) {
  if (!controlPathFits() || platform::besideName(control_).length() >= kMaxPathBytes) {
    return FileError::other;
  }
  // The record claims only bytes that are on the disk.
  if (file_.isOpen()) {
    const FileError synced = file_.sync();
    if (synced != FileError::none) return synced;
  }
  return platform::writeSmallFile(control_, encodeControl(record));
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
  const std::int64_t length = file_.length();
  if (length != size) return FileError::other;
  const FileError synced = file_.sync();
  if (synced != FileError::none) return synced;
  return file_.closeKeepingClaim();
}

FileError TargetFile::commit(std::int64_t size, const Rename& rename) {
  const FileError finished = finishUnplaced(size);
  if (finished != FileError::none) return finished;
  FileError renamed = rename(partial_, target_);
  if (renamed != FileError::none && platform::pathKind(target_) == platform::PathKind::file) {
    // The old file stays; the download goes beside it under a name nobody holds.
    const std::optional<Text> free = firstFreeNameOnDisk(target_);
    if (free && rename(partial_, *free) == FileError::none) {
      target_ = *free;
      renamed = FileError::none;
    }
  }
  // The control file goes last: until the new name is on the disk it still describes the
  // temporary file.
  if (renamed == FileError::none && controlPathFits()) platform::removeFile(control_);
  return renamed;
}

void TargetFile::discard() {
  file_.closeKeepingClaim();
  if (controlPathFits()) platform::removeFile(control_);
  platform::removeFile(partial_);
  file_.close();
}

void TargetFile::close() { file_.closeKeepingClaim(); }

void TargetFile::release() { file_.close(); }

std::optional<Text> firstFreeNameOnDisk(const Text& path) {
  return firstFreeName(path, [](const Text& name) {
    return platform::pathKind(name) != platform::PathKind::missing;
  });
}

}  // namespace zemvo::downloader
