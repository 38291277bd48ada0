// The file writer: a download is written into "<target>.part" beside its target, in place
// at each part's offsets, and becomes the target by one rename only when every byte has
// arrived. Its control file "<target>.part.ctl" (downloader/control_file.h) lets a later
// task resume; it is removed with the rename.
//
// Threads: open, commit, discard and close on the task's thread; writeAt from every
// connection at once (positional writes); saveControl from any thread under the caller's
// own serialisation. Ownership: the temporary file's handle. Failure: a FileError; a
// failed commit leaves the temporary file for discard to remove.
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

  // The control file, when it can be read and decoded and the temporary file beside it holds
  // at least every byte it lists as done.
  std::optional<ControlRecord> loadControl() const;
  platform::FileError saveControl(const ControlRecord& record) const;

  using FreeSpace = std::function<std::int64_t(const Text& folder)>;
  // Opens the temporary file: keep=true keeps its bytes (a resume), else it starts empty
  // and any old control file goes. size > 0: the bytes still missing must be free in the
  // target's folder (freeSpace; empty: platform::availableBytes), else diskFull.
  // margin: bytes that must stay free beside the missing ones.
  platform::FileError open(bool keep, std::int64_t size, const FreeSpace& freeSpace = {},
                           std::int64_t margin = 0);
  // Reserves the file's size on disk (slow on some file systems: 0.4 s for 1 GiB on tmpfs).
  // Not while a write runs: a file system without fallocate has it emulated by writing a
  // byte into every block, which would overwrite bytes written meanwhile.
  platform::FileError reserve(std::int64_t size);
  platform::FileError writeAt(std::int64_t offset, const char* data, std::size_t size) {
    return file_.writeAt(offset, data, size);
  }
  using Rename = std::function<platform::FileError(const Text& from, const Text& to)>;
  // Closes the temporary file; when its length is `size`, renames it over the target and
  // removes the control file. When an old file at the target cannot be replaced (a running
  // program, a file held open without delete sharing, a read-only file), the temporary file
  // takes the first free "(N)" name beside it instead, and target() names that file.
  platform::FileError commit(std::int64_t size, const Rename& rename);
  // commit without the rename: the whole file stays under its temporary name (partial()),
  // the control file goes.
  platform::FileError finishUnplaced(std::int64_t size);
  const Text& partial() const { return partial_; }
  // Closes and removes the temporary and the control file.
  void discard();
  // Closes the temporary file and leaves both files for a later resume.
  void close();

 private:
  Text target_;
  Text partial_;
  Text control_;
  platform::WritableFile file_;
};

// firstFreeName of target_name.h, a name being taken when anything exists there on disk.
std::optional<Text> firstFreeNameOnDisk(const Text& path);

}  // namespace zemvo::downloader
