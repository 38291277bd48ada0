// What both platform sides share: the names of the file errors, the handle's moves, and
// the small-file write over WritableFile.
#include "platform/file_writer.h"

#include <atomic>

namespace zemvo::platform {
namespace {

std::atomic<FileStepHook> gStepHook{nullptr};

}  // namespace

void setFileStepHook(FileStepHook hook) { gStepHook.store(hook); }

void reportFileStep(FileStep step, const Text& path) {
  if (const FileStepHook hook = gStepHook.load()) hook(step, path);
}

const char* fileStepName(FileStep step) {
  switch (step) {
    case FileStep::dataSynced:
      return "synced";
    case FileStep::renamed:
      return "renamed";
    case FileStep::folderSynced:
      return "folder synced";
    case FileStep::removed:
      break;
  }
  return "removed";
}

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
    case FileError::inUse:
      return "the download is in use by another updater";
    case FileError::other:
      break;
  }
  return "file error";
}

WritableFile::WritableFile(WritableFile&& other) noexcept
    : handle_(other.handle_), claim_(other.claim_), kept_(other.kept_), path_(other.path_) {
  other.handle_ = kClosed;
  other.claim_ = kClosed;
}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    claim_ = other.claim_;
    kept_ = other.kept_;
    path_ = other.path_;
    other.handle_ = kClosed;
    other.claim_ = kClosed;
  }
  return *this;
}

WritableFile::~WritableFile() { close(); }

Text besideName(const Text& path) { return concatText(path, "~"); }

FileError writeSmallFile(const Text& path, const std::string& bytes) {
  const Text beside = besideName(path);
  FileError error = FileError::none;
  WritableFile file = WritableFile::open(beside, true, &error);
  if (!file.isOpen()) return error;
  error = file.writeAt(0, bytes.data(), bytes.size());
  if (error == FileError::none) error = file.sync();
  const FileError closed = file.close();
  if (error == FileError::none) error = closed;
  if (error == FileError::none) error = renameOver(beside, path);
  if (error != FileError::none) removeFile(beside);
  return error;
}

}  // namespace zemvo::platform
