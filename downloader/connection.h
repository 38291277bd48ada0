// The connections: what one connection asks for and whether an answer may be written.
//
// The first answer of a task fixes its identity: the size and the validator (ETag, else
// Last-Modified, else the size alone). Every later answer must carry the same identity;
// an answer to a range request must be a partial answer whose Content-Range is exactly the
// range asked for. An answer that fails the check is a failed connection: nothing of its
// body is written.
// Pure functions, any thread; the connection loop itself lives in the task (task.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "downloader/engine.h"
#include "platform/transfer.h"

namespace zemvo::downloader {

struct FileIdentity {
  std::int64_t total = -1;
  std::string etag;
  std::string lastModified;
  bool acceptRanges = false;

  static FileIdentity fromHead(const platform::TransferHead& head);
  // The validator kept in the control file: "E" and the ETag, else "M" and the
  // Last-Modified, else empty (the size alone, too weak to resume on).
  std::string validator() const;
  // Whether the server lets the file be fetched in parts.
  bool rangesUsable() const { return acceptRanges && total > 0; }
};

struct AnswerCheck {
  TaskCause cause = TaskCause::none;  // none: the answer may be written
  std::string message;
};

// Only a 2xx answer (or an FTP transfer) carries the file.
AnswerCheck checkStatus(const platform::TransferHead& head);

// offset/length: the range asked for (length -1 with offset 0: the whole file, no range).
AnswerCheck checkAnswer(const FileIdentity& identity, std::int64_t offset, std::int64_t length,
                        const platform::TransferHead& head);

// The cause and message of a transfer that ended without its bytes.
AnswerCheck failureOf(const platform::TransferOutcome& outcome);

// A reason as one line for people: line breaks and other control bytes (a server's
// multi-line reply) become spaces, runs of spaces one, and a long text is cut at 200 bytes.
std::string oneLine(std::string_view reason);

}  // namespace zemvo::downloader
