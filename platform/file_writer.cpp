// What both platform sides share: the names of the file errors, the handle's moves, and
// the small-file write over WritableFile.
#include "platform/file_writer.h"

namespace zemvo::platform {

const char* fileErrorName(FileError error) {
  switch (error) {
    case FileError::none:
      return "no error";
    case FileError::notFound:
      return "folder not found";
    case FileError::isDirectory:
      return "the name is a directory";
    case FileError::accessDenied:
      return "access denied (read-only folder?)";
    case FileError::diskFull:
      return "disk full";
    case FileError::other:
      break;
  }
  return "file error";
}

WritableFile::WritableFile(WritableFile&& other) noexcept : handle_(other.handle_) {
  // Without this the source's destructor would close the handle that now belongs to this object.
  other.handle_ = kClosed;
}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    // The handle held so far is released before it is overwritten, or it would leak. The result of
    // close() is lost here, as in the destructor.
    close();
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

WritableFile::~WritableFile() { close(); }

// The old bytes are dropped on opening, so a failed write does not leave the former content in
// place.
FileError writeSmallFile(const Text& path, const std::string& bytes) {
  FileError error = FileError::none;
  WritableFile file = WritableFile::open(path, true, &error);
  if (!file.isOpen()) return error;
  error = file.writeAt(0, bytes.data(), bytes.size());
  // Closed explicitly because an error may appear only now; a write error, being the earlier one,
  // takes precedence.
  const FileError closed = file.close();
  return error != FileError::none ? error : closed;
}

}  // namespace zemvo::platform
