// The file writer: a download is written into "<target>.part" beside its target, in place
// at each part's offsets, and becomes the target by one rename only when every byte has
// arrived. Its control file "<target>.part.ctl" (downloader/control_file.h) lets a later
// task resume; it lives until the file it describes has its final name (or was removed).
//
// Ownership and durability: the temporary file is claimed from open to release
// (platform::WritableFile: one owner per file), and only its owner writes, renames or
// removes it and its control file; a second task for the same target gets inUse and leaves
// both alone. A control file is saved only after the bytes it lists are on the disk, and
// replaces the old one in one rename; the file takes its final name only after its bytes
// are on the disk, and the name reaches the disk before the control file goes.
//
// Threads: open, restart, commit, finishUnplaced, discard, close and release on the task's
// thread; writeAt from every connection at once (positional writes); saveControl from any
// thread under the caller's own serialisation. Failure: a FileError; a failed commit leaves
// the temporary file for discard to remove.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "downloader/control_file.h"
#include "platform/file_writer.h"
#include "text/text.h"

namespace zemvo::downloader {

class TargetFile {
 public:
  explicit TargetFile(const Text& target);

  const Text& target() const { return target_; }
  // Whether the temporary and the control file's paths stay under 260 bytes.
  bool partialPathFits() const;
  bool controlPathFits() const;

  using FreeSpace = std::function<std::int64_t(const Text& folder)>;
  // Opens and claims the temporary file, keeping the bytes of a file of this user's own
  // (kept()); anything else starts empty. inUse: another task holds it (nothing touched).
  platform::FileError open();
  bool kept() const { return file_.kept(); }
  // The control file of a kept temporary file, when it is this user's own, decodes and the
  // temporary file holds at least every byte it lists as done.
  std::optional<ControlRecord> loadControl() const;
  // The kept bytes are of no use: the temporary file starts empty and the control file goes.
  platform::FileError restart();
  // size > 0: the bytes still missing must be free in the target's folder (freeSpace;
  // empty: platform::availableBytes) with margin bytes to spare, else diskFull.
  platform::FileError checkSpace(std::int64_t size, const FreeSpace& freeSpace = {},
                                 std::int64_t margin = 0) const;
  // Puts the temporary file's bytes on the disk (while it is open for writing), then writes
  // the record beside the control file and renames it over the old one.
  platform::FileError saveControl(const ControlRecord& record);

  // Reserves the file's size on disk (slow on some file systems: 0.4 s for 1 GiB on tmpfs).
  // Not while a write runs: a file system without fallocate has it emulated by writing a
  // byte into every block, which would overwrite bytes written meanwhile.
  platform::FileError reserve(std::int64_t size);
  platform::FileError writeAt(std::int64_t offset, const char* data, std::size_t size) {
    return file_.writeAt(offset, data, size);
  }
  using Rename = std::function<platform::FileError(const Text& from, const Text& to)>;
  // finishUnplaced, then renames the file over the target (the name synced) and removes the
  // control file. When an old file at the target cannot be replaced (a running program, a
  // file held open without delete sharing, a read-only file), the temporary file takes the
  // first free "(N)" name beside it instead, and target() names that file.
  platform::FileError commit(std::int64_t size, const Rename& rename);
  // The whole file stays under its temporary name (partial()): its length set to size, its
  // bytes synced and the file closed for writing, still claimed. The control file stays for
  // the owner to save (every byte done) and to remove once the file is placed or refused.
  platform::FileError finishUnplaced(std::int64_t size);
  const Text& partial() const { return partial_; }
  const Text& control() const { return control_; }
  // Removes the control and the temporary file, and lets the claim go.
  void discard();
  // Closes the temporary file for writing and leaves both files for a later resume; the
  // claim stays until release.
  void close();
  // Lets the claim go (the task is over).
  void release();

 private:
  Text target_;
  Text partial_;
  Text control_;
  platform::WritableFile file_;
};

// firstFreeName of target_name.h, a name being taken when anything exists there on disk.
std::optional<Text> firstFreeNameOnDisk(const Text& path);

}  // namespace zemvo::downloader
