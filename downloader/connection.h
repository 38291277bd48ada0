// The connections: what one connection asks for and whether an answer may be written.
//
// The first answer of a task fixes its identity: the size and the validator (ETag, else
// Last-Modified, else the size alone). Every later answer must carry the same identity;
// an answer to a range request must be a partial answer whose Content-Range is exactly the
// range asked for. An answer that fails the check is a failed connection: nothing of its
// body is written.
// Pure functions, any thread. The connection loop that asks and checks (a slot, a part, one
// request after another, what a failed try leads to) is the task's: DownloadTask's members
// at the end of connection.cpp, declared in task.h.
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

// The length the task's first request asks for from byte 0: firstRange over HTTP and HTTPS,
// else -1 (the whole file, no range: FTP, whose transfer of a length stops the session, or
// firstRange 0).
std::int64_t firstRequestLength(const platform::TransferRequest& base, std::int64_t firstRange);

// The identity fixed by the first answer to a request of `asked` bytes from byte 0 (-1: no
// range). A 206 shows ranges as well as Accept-Ranges does; a 200 carrying more than was
// asked for comes from a server that ignores ranges, whatever it says.
FileIdentity identityOfFirstAnswer(const platform::TransferHead& head, std::int64_t asked);

// The first answer may fix the identity: a 2xx (or an FTP transfer), and to a range (asked
// >= 0) either the whole file or a partial answer from byte 0 that names the file's size.
AnswerCheck checkFirstAnswer(const platform::TransferHead& head, std::int64_t asked);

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
